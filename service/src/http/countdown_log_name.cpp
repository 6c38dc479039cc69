/*
 * Derives a short label from a hash of the id, so equal ids get equal labels in the log.
 */
#include "http/countdown_log_name.h"

#include <openssl/sha.h>

namespace service {

std::string countdownLogName(std::string_view id) {
    static constexpr char digits[] = "0123456789abcdef";
    static constexpr std::size_t shownBytes = 6;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(id.data()), id.size(), digest);
    std::string name = "#";
    for (std::size_t i = 0; i < shownBytes; ++i) {
        // The high half comes first: byte 0x3F becomes "3f".
        name += digits[digest[i] >> 4];
        name += digits[digest[i] & 0xF];
    }
    return name;
}

} // namespace service
