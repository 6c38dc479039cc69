/*
 * Builds a countdown's log name from a hash of its id.
 */
#include "http/countdown_log_name.h"

#include "core/sha256.h"

namespace service {

std::string countdownLogName(std::string_view id) {
    return "#" + hexDigits(sha256(id), 6);
}

} // namespace service
