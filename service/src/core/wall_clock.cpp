/*
 * Reads and writes fixed-width date and time texts, and decides whether a wall-clock moment has
 * passed. The parsers rest on digitsAt, which checks bounds itself, so they may ask for digits
 * before checking the text's length. Only inServiceTimeZone consults the process's time zone, and
 * isInThePast calls it just for days near today.
 */
#include "core/wall_clock.h"

#include <cstdio>
#include <ctime>

namespace service {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Exactly `width` ASCII digits starting at `position`.
std::optional<int> digitsAt(std::string_view text, std::size_t position, std::size_t width) {
    if (position + width > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = position; i < position + width; ++i) {
        if (!isDigit(text[i])) {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

std::optional<TimeOfDay> parse24HourTime(std::string_view text) {
    const auto hour = digitsAt(text, 0, 2);
    const auto minute = digitsAt(text, 3, 2);
    // The length test comes first, so text[2] is not read from a shorter text.
    if (text.size() != 5 || text[2] != ':' || !hour || !minute || *hour > 23 || *minute > 59) {
        return std::nullopt;
    }
    return TimeOfDay{*hour, *minute};
}

std::optional<TimeOfDay> parse12HourTime(std::string_view text) {
    // A colon in second place means a one-digit hour: "9:05 PM" has 1 + 6 characters, "12:05 PM"
    // has 2 + 6.
    const std::size_t hourWidth = text.size() > 1 && text[1] == ':' ? 1 : 2;
    if (text.size() != hourWidth + 6 || text[hourWidth] != ':' || text[hourWidth + 3] != ' ' ||
        text[0] == '0') {
        return std::nullopt;
    }
    const auto hour = digitsAt(text, 0, hourWidth);
    const auto minute = digitsAt(text, hourWidth + 1, 2);
    const std::string_view period = text.substr(hourWidth + 4);
    if (!hour || !minute || *hour < 1 || *hour > 12 || *minute > 59 ||
        (period != "AM" && period != "PM")) {
        return std::nullopt;
    }
    // The remainder turns 12 into 0 before PM adds its 12 hours: 12 AM is 0, 12 PM is 12, 1 PM is
    // 13.
    return TimeOfDay{*hour % 12 + (period == "PM" ? 12 : 0), *minute};
}

} // namespace

// The returned function reads the clock at each call, not once here.
WallClockNow systemWallClock() {
    return [] { return std::chrono::system_clock::now(); };
}

std::optional<std::chrono::year_month_day> parseDateText(std::string_view text) {
    const auto year = digitsAt(text, 0, 4);
    const auto month = digitsAt(text, 5, 2);
    const auto day = digitsAt(text, 8, 2);
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !year || !month || !day) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year{*year},
                                           std::chrono::month{static_cast<unsigned>(*month)},
                                           std::chrono::day{static_cast<unsigned>(*day)}};
    // Digits alone let 2023-02-29 or month 13 through; ok() rejects them.
    if (!date.ok()) {
        return std::nullopt;
    }
    return date;
}

std::optional<TimeOfDay> parseTimeText(std::string_view text) {
    // The ending alone picks the parser, and a text that fails there is not tried as the other
    // form.
    if (text.ends_with("AM") || text.ends_with("PM")) {
        return parse12HourTime(text);
    }
    return parse24HourTime(text);
}

std::chrono::sys_seconds inServiceTimeZone(const WallClockMoment& moment) {
    std::tm fields{};
    // tm counts years from 1900 and months from 0, so May 2024 becomes 124 and 4.
    fields.tm_year = static_cast<int>(moment.date.year()) - 1900;
    fields.tm_mon = static_cast<int>(static_cast<unsigned>(moment.date.month())) - 1;
    fields.tm_mday = static_cast<int>(static_cast<unsigned>(moment.date.day()));
    fields.tm_hour = moment.time.hour;
    fields.tm_min = moment.time.minute;
    fields.tm_isdst = -1; // let the zone's rules decide daylight saving time
    return std::chrono::sys_seconds{std::chrono::seconds{std::mktime(&fields)}};
}

bool isInThePast(const WallClockMoment& moment, std::chrono::sys_seconds now) {
    using std::chrono::days;
    // No zone is as much as 27 hours from UTC, so a wall-clock day three or more days from
    // today's UTC date lies wholly on one side of now.
    const auto today = std::chrono::floor<days>(now);
    const std::chrono::sys_days day{moment.date};
    // Such a day begins more than 48 hours after now, and one caught by the next test ended at
    // least 48 hours before it, both beyond the 27.
    if (day >= today + days{3}) {
        return false;
    }
    if (day <= today - days{3}) {
        return true;
    }
    // Strictly earlier: a moment equal to now is not past.
    return inServiceTimeZone(moment) < now;
}

std::string dateText(const std::chrono::year_month_day& date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

// The text carries no offset or "Z", since the moment belongs to no zone.
std::string isoText(const WallClockMoment& moment) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d",
                  static_cast<int>(moment.date.year()), static_cast<unsigned>(moment.date.month()),
                  static_cast<unsigned>(moment.date.day()), moment.time.hour, moment.time.minute);
    return text;
}

} // namespace service
