#include "config/trusted_addresses.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace service {
namespace {

// The address's bytes, an IPv4 address mapped into IPv6 as its 4 bytes.
std::string addressBytes(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
        return std::string(reinterpret_cast<const char*>(&v4), sizeof v4);
    }
    if (address->sa_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            return std::string(reinterpret_cast<const char*>(&v6) + 12, 4);
        }
        return std::string(reinterpret_cast<const char*>(&v6), sizeof v6);
    }
    return {};
}

bool isLoopback(const std::string& bytes) {
    static const std::string v6Loopback("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\1", 16);
    return (bytes.size() == 4 && bytes[0] == 127) || bytes == v6Loopback;
}

} // namespace

TrustedAddresses::TrustedAddresses(const std::vector<std::string>& addresses) {
    for (const std::string& text : addresses) {
        in6_addr v6{};
        in_addr v4{};
        if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
            addresses_.emplace_back(reinterpret_cast<const char*>(&v4), sizeof v4);
        } else if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
            addresses_.emplace_back(reinterpret_cast<const char*>(&v6), sizeof v6);
        } else {
            throw std::invalid_argument("not a numeric IP address: " + text);
        }
    }
}

bool TrustedAddresses::contains(const sockaddr* address) const {
    const std::string bytes = addressBytes(address);
    if (addresses_.empty()) {
        return isLoopback(bytes);
    }
    return std::find(addresses_.begin(), addresses_.end(), bytes) != addresses_.end();
}

} // namespace service
