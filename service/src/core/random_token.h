#pragma once

#include <string>

namespace service {

// 128 bits from a per-thread cryptographic generator seeded from the kernel, as 32 lower-case
// hexadecimal digits: unguessable. Cheap enough for every id and every page nonce.
std::string randomToken();

} // namespace service
