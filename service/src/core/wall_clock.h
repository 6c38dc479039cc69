#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace service {

struct TimeOfDay {
    int hour = 0;   // 0-23
    int minute = 0; // 0-59
};

// A date and time of day as a wall clock shows them, in no particular time zone.
struct WallClockMoment {
    std::chrono::year_month_day date;
    TimeOfDay time;
};

// What the service takes the time to be: the system's clock, or one a test sets.
using WallClockNow = std::function<std::chrono::system_clock::time_point()>;
WallClockNow systemWallClock();

// "yyyy-MM-dd" naming a real calendar day; anything else gives nothing.
std::optional<std::chrono::year_month_day> parseDateText(std::string_view text);

// "h:mm AM" / "h:mm PM" (hour 1-12 without a leading zero) or "HH:mm" (hour 00-23).
std::optional<TimeOfDay> parseTimeText(std::string_view text);

// The instant at which the service's own time zone (TZ) shows the moment.
std::chrono::sys_seconds inServiceTimeZone(const WallClockMoment& moment);

// Whether the service's time zone shows the moment before `now`. Moments days away from `now` are
// decided without the time zone, which costs a look at the zone file each time.
bool isInThePast(const WallClockMoment& moment, std::chrono::sys_seconds now);

// "yyyy-MM-dd".
std::string dateText(const std::chrono::year_month_day& date);

// "yyyy-MM-ddTHH:mm", the form the countdown page reads back in the viewer's time zone.
std::string isoText(const WallClockMoment& moment);

} // namespace service
