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

} // namespace service
