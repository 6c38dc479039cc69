/*
 * Hashes a text with SHA-256 and writes the leading bytes of the digest in hexadecimal, two digits
 * a byte with the high half first.
 */
#include "http/sha256_hex.h"

#include <openssl/sha.h>

#include <algorithm>

namespace service {

std::string sha256Hex(std::string_view text, std::size_t bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    std::string hex;
    // Asking for more than 32 bytes gives the whole digest, 64 digits.
    for (std::size_t i = 0; i < std::min<std::size_t>(bytes, SHA256_DIGEST_LENGTH); ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0xF];
    }
    return hex;
}

} // namespace service
