#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace service {

// The first `bytes` bytes of the SHA-256 of the text, as lower-case hexadecimal digits.
std::string sha256Hex(std::string_view text, std::size_t bytes);

} // namespace service
