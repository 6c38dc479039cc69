#pragma once

#include "config/server_settings.h"

#include <chrono>
#include <string>
#include <string_view>

namespace service {

// What the access log says of one request.
struct AccessRecord {
    std::chrono::system_clock::time_point time; // when it ended
    std::string_view method;
    std::string_view path;
    int status = 0; // 0: no answer went out
    std::chrono::nanoseconds duration{};
    std::string_view requestId; // empty: none
};

// In text, "METHOD PATH STATUS DURATION ms REQUEST_ID", with every byte of the method, the path
// and the id outside printable ASCII written as %XX, status 0 and a missing id as "-", and the
// UTC time first when `withTime`; in JSON the same fields, "time" only when `withTime`.
std::string accessLogLine(const AccessRecord& record, AccessLogFormat format, bool withTime);

} // namespace service
