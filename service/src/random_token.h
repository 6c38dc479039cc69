#pragma once

#include <string>

namespace service {

// 128 bits from the system's random source as 32 lower-case hexadecimal digits: unguessable.
std::string randomToken();

} // namespace service
