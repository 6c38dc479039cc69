/*
 * Converts between instants and a zone's wall clock through the date library. resolve finds the
 * offset that applies to a wall-clock moment, turns the moment into an instant and passes that to
 * at, which works out the clock reading afresh; inUtc does the same as at with no offset. The
 * texts utcText writes are read back by parseUtcText, which leans on the wall-clock parsers.
 */
#include "core/time_zone.h"

#include <date/tz.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace service {
namespace {

WallClockMoment wallClockOf(date::local_seconds local) {
    // floor rounds down before 1970 too: one second before the epoch is 23:59 on the previous day,
    // with the seconds dropped.
    const auto day = std::chrono::floor<std::chrono::days>(local);
    const std::chrono::hh_mm_ss<std::chrono::seconds> time{local - day};
    return {std::chrono::year_month_day{std::chrono::sys_days{day.time_since_epoch()}},
            {static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count())}};
}

} // namespace

std::optional<TimeZone> TimeZone::named(std::string_view name) {
    try {
        return TimeZone(date::locate_zone(name));
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

std::optional<TimeZone> TimeZone::local() {
    // A TZ that names no known zone gives nothing rather than the system's zone, while an empty
    // one counts as unset. A leading colon is not part of the name.
    if (const char* variable = std::getenv("TZ"); variable && *variable) {
        const std::string_view name = *variable == ':' ? variable + 1 : variable;
        return named(name);
    }
    try {
        return TimeZone(date::current_zone());
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

const std::string& TimeZone::name() const {
    return zone_->name();
}

ZonedMoment TimeZone::resolve(const WallClockMoment& moment) const {
    const date::local_seconds local{std::chrono::sys_days{moment.date}.time_since_epoch() +
                                    std::chrono::hours{moment.time.hour} +
                                    std::chrono::minutes{moment.time.minute}};
    const date::local_info info = zone_->get_info(local);
    // For a skipped moment `first` is the period before the gap; for a repeated one, the earlier.
    return at(std::chrono::sys_seconds{local.time_since_epoch() - info.first.offset});
}

ZonedMoment TimeZone::at(std::chrono::sys_seconds instant) const {
    const date::sys_info info = zone_->get_info(instant);
    const date::local_seconds local{instant.time_since_epoch() + info.offset};
    // The wall clock uses the full offset, but the reported one loses any seconds it had.
    return {instant, wallClockOf(local),
            std::chrono::duration_cast<std::chrono::minutes>(info.offset)};
}

ZonedMoment inUtc(std::chrono::sys_seconds instant) {
    return {instant, wallClockOf(date::local_seconds{instant.time_since_epoch()}),
            std::chrono::minutes{0}};
}

std::string utcText(std::chrono::sys_seconds instant) {
    const auto day = std::chrono::floor<std::chrono::days>(instant);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss<std::chrono::seconds> time{instant - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

std::optional<std::chrono::sys_seconds> parseUtcText(std::string_view text) {
    if (text.size() != 20 || text[10] != 'T' || text[19] != 'Z') {
        return std::nullopt;
    }
    const auto date = parseDateText(text.substr(0, 10));
    // Five characters can only pass as "HH:mm", since the AM/PM form needs at least seven.
    const auto time = parseTimeText(text.substr(11, 5));
    const std::string_view seconds = text.substr(16, 3);
    if (!date || !time || seconds[0] != ':' || seconds[1] < '0' || seconds[1] > '5' ||
        seconds[2] < '0' || seconds[2] > '9') {
        return std::nullopt;
    }
    return std::chrono::sys_days{*date} + std::chrono::hours{time->hour} +
           std::chrono::minutes{time->minute} +
           std::chrono::seconds{(seconds[1] - '0') * 10 + (seconds[2] - '0')};
}

} // namespace service
