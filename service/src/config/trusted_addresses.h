#pragma once

#include <string>
#include <vector>

struct sockaddr;

namespace service {

// The client addresses that many clients share (a proxy in front of the service, or loopback,
// where every local client has 127.0.0.1), which no per-address limit applies to.
class TrustedAddresses {
public:
    // Numeric IPv4 or IPv6 addresses; none: every loopback address. Throws std::invalid_argument
    // on one that is not numeric.
    explicit TrustedAddresses(const std::vector<std::string>& addresses);

    bool contains(const sockaddr* address) const;

private:
    std::vector<std::string> addresses_; // address bytes, 16 for IPv6, 4 for IPv4
};

} // namespace service
