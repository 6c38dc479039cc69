#include "core/random_token.h"

#include <openssl/rand.h>

#include <array>
#include <cstddef>
#include <stdexcept>

namespace service {
namespace {

// Random bytes drawn ahead, one supply per thread: OpenSSL's generator (a DRBG per thread,
// seeded from the kernel) costs far more per call than per byte.
class RandomSupply {
public:
    const unsigned char* take(std::size_t count) {
        if (used_ + count > bytes_.size()) {
            if (RAND_bytes(bytes_.data(), static_cast<int>(bytes_.size())) != 1) {
                throw std::runtime_error("the random generator failed");
            }
            used_ = 0;
        }
        const unsigned char* taken = bytes_.data() + used_;
        used_ += count;
        return taken;
    }

private:
    std::array<unsigned char, 4096> bytes_{};
    std::size_t used_ = bytes_.size();
};

} // namespace

std::string randomToken() {
    static constexpr char digits[] = "0123456789abcdef";
    static constexpr std::size_t byteCount = 16;
    thread_local RandomSupply supply;
    const unsigned char* bits = supply.take(byteCount);
    std::string token(2 * byteCount, '0');
    for (std::size_t i = 0; i < byteCount; ++i) {
        token[2 * i] = digits[bits[i] >> 4];
        token[2 * i + 1] = digits[bits[i] & 0xF];
    }
    return token;
}

std::string randomUrlSafeToken(std::size_t bytes) {
    static constexpr char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string token;
    // Drawn straight from OpenSSL: rare, and the per-thread supply is sized for short tokens.
    std::string drawn(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(drawn.data()), static_cast<int>(bytes)) != 1) {
        throw std::runtime_error("the random generator failed");
    }
    unsigned bits = 0;
    int held = 0;
    for (const char c : drawn) {
        bits = (bits << 8) | static_cast<unsigned char>(c);
        held += 8;
        while (held >= 6) {
            held -= 6;
            token += digits[(bits >> held) & 0x3F];
        }
    }
    if (held > 0) {
        token += digits[(bits << (6 - held)) & 0x3F];
    }
    return token;
}

} // namespace service
