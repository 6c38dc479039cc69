#pragma once

#include <string>
#include <string_view>

namespace service {

// The text as a JSON string, quotes included.
std::string jsonString(std::string_view text);

// The body of a refusal: a JSON object whose member "error" holds the message.
std::string jsonErrorBody(std::string_view message);

} // namespace service
