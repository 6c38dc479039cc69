#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace service {

// The countdown ID that an operator's argument names: an ID of 32 or 40 hexadecimal digits (in
// either case), or the URL of one of the countdown's pages (its page, download or calendar file,
// with any query or fragment); nothing for anything else.
std::optional<std::string> countdownIdOf(std::string_view reference);

} // namespace service
