#pragma once

#include <string>
#include <string_view>

namespace service {

// How the access log names a countdown: "#" and the first 12 hex digits of the SHA-256 of its
// id. The id is the only key to its page, so whoever reads the log must not learn it; the short
// hash still tells the requests for one countdown apart from those for another.
std::string countdownLogName(std::string_view id);

} // namespace service
