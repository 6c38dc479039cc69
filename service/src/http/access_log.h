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
    std::string_view key;       // the name of the key the request came with; empty: none
};

// In text, "METHOD PATH STATUS DURATION ms REQUEST_ID KEY", with every byte of the method, the
// path, the id and the key's name outside printable ASCII written as %XX, status 0 and a missing
// id or key as "-", and the UTC time first when `withTime`; in JSON the same fields ("key" null
// for none), "time" only when `withTime`.
std::string accessLogLine(const AccessRecord& record, AccessLogFormat format, bool withTime);

} // namespace service
