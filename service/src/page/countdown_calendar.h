#pragma once

#include "core/countdown.h"

#include <chrono>
#include <string>
#include <string_view>

namespace service {

// An RFC 5545 calendar with one event at the countdown's moment: its instant in UTC, or, for a
// countdown without a zone, the floating date and time, which a calendar shows on every clock
// alike. The name is the summary, the message the description. `created` is its DTSTAMP, so that
// one countdown's file is the same bytes every time.
std::string renderCountdownCalendar(const Countdown& countdown, std::string_view id,
                                    std::string_view pageUrl, std::chrono::sys_seconds created);

} // namespace service
