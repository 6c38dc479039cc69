#include "random_token.h"

#include <cstdint>
#include <random>

namespace service {

std::string randomToken() {
    static constexpr char digits[] = "0123456789abcdef";
    std::random_device source;
    std::string token;
    token.reserve(32);
    for (int word = 0; word < 4; ++word) {
        auto bits = static_cast<std::uint32_t>(source());
        for (int nibble = 0; nibble < 8; ++nibble) {
            token += digits[bits & 0xF];
            bits >>= 4;
        }
    }
    return token;
}

} // namespace service
