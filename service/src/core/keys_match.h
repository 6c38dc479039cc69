#pragma once

#include <string_view>

namespace service {

// Compares in time that depends only on the expected key's length, not on where they differ.
bool keysMatch(std::string_view given, std::string_view expected);

} // namespace service
