#include "http/countdown_log_name.h"

#include "http/sha256_hex.h"

namespace service {

std::string countdownLogName(std::string_view id) {
    return "#" + sha256Hex(id, 6);
}

} // namespace service
