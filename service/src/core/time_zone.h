#pragma once

#include "core/wall_clock.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace service {

// A moment as one zone shows it: the instant, that zone's wall clock at it, and its UTC offset.
struct ZonedMoment {
    std::chrono::sys_seconds instant;
    WallClockMoment wallClock;
    std::chrono::minutes offset;
};

// An IANA time zone from the system's tz database.
class TimeZone {
public:
    // The zone of that name; nothing when the database has none.
    static std::optional<TimeZone> named(std::string_view name);
    // The machine's own zone: TZ when it names one, else the system's; nothing when neither does.
    static std::optional<TimeZone> local();

    const std::string& name() const;

    // The instant at which the zone's clocks show the moment. A moment the zone skips takes the
    // offset in force before the skip (01:30 in a gap from 01:00 to 02:00 is 02:30 after it), and
    // a moment shown twice is the first of the two, as calendars do.
    ZonedMoment resolve(const WallClockMoment& moment) const;
    ZonedMoment at(std::chrono::sys_seconds instant) const;

private:
    explicit TimeZone(const date::time_zone* zone)
        : zone_(zone) {}

    const date::time_zone* zone_;
};

// The moment as UTC shows it, without the tz database.
ZonedMoment inUtc(std::chrono::sys_seconds instant);

// "yyyy-MM-ddTHH:mm:ssZ", and back; nothing for any other text.
std::string utcText(std::chrono::sys_seconds instant);
std::optional<std::chrono::sys_seconds> parseUtcText(std::string_view text);

} // namespace service
