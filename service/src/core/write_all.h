#pragma once

#include <string_view>

namespace service {

// Writes all of `text` to the descriptor, as far as it takes it.
void writeAll(int descriptor, std::string_view text);

// Writes one line to standard error in a single write, so that lines of different threads never
// mix.
void writeLineToStandardError(std::string_view line);

} // namespace service
