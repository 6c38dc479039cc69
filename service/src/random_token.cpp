#include "random_token.h"

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace service {

std::string randomToken() {
    static constexpr char digits[] = "0123456789abcdef";
    // OpenSSL keeps one generator per thread, seeded from the kernel and reseeded by it, so a
    // draw costs no system call and no lock.
    std::array<unsigned char, 16> bits{};
    if (RAND_bytes(bits.data(), static_cast<int>(bits.size())) != 1) {
        throw std::runtime_error("the random generator failed");
    }
    std::string token;
    token.reserve(2 * bits.size());
    for (const unsigned char byte : bits) {
        token += digits[byte >> 4];
        token += digits[byte & 0xF];
    }
    return token;
}

} // namespace service
