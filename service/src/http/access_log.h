#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace service {

// "METHOD PATH STATUS DURATION ms", with every byte of the path outside printable ASCII written
// as %XX; status 0 (no answer went out) shows as "-".
std::string accessLogLine(std::string_view method, std::string_view path, int status,
                          std::chrono::nanoseconds duration);

} // namespace service
