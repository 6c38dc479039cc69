#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace service {

using Sha256Digest = std::array<unsigned char, 32>;

// The SHA-256 of the bytes; throws std::runtime_error where OpenSSL cannot make it.
Sha256Digest sha256(std::string_view bytes);

// The first `bytes` bytes of the digest (all of them by default) as lower-case hex digits.
std::string hexDigits(const Sha256Digest& digest, std::size_t bytes = Sha256Digest().size());

} // namespace service
