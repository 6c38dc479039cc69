#pragma once

#include <cstddef>
#include <string>

namespace service {

// 128 bits from a per-thread cryptographic generator seeded from the kernel, as 32 lower-case
// hexadecimal digits: unguessable. Cheap enough for every id and every page nonce.
std::string randomToken();

// `bytes` bytes from the same generator as URL-safe base64 without padding ("A-Za-z0-9-_").
std::string randomUrlSafeToken(std::size_t bytes);

} // namespace service
