/*
 * Turns a countdown into the text of a calendar file with one event. The start is chosen first, as
 * a UTC instant or as a wall-clock time without a zone. Then the properties are put together as
 * logical lines and folded, which also adds their line ends. Name and message are escaped before
 * folding, so that the added backslashes count towards the line length.
 */
#include "page/countdown_calendar.h"

#include "core/time_zone.h"

#include <cstdio>

namespace service {
namespace {

constexpr std::size_t lineOctets = 75;

// A TEXT value: backslash, semicolon, comma and line breaks escaped, other controls dropped.
std::string escapedText(std::string_view text) {
    std::string escaped;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' || c == ';' || c == ',') {
            escaped += '\\';
            escaped += c;
        } else if (c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
            // A carriage return gets here only when no line feed follows. In a CR LF pair it is
            // dropped and the line feed alone writes the escape, so the pair gives one break, not
            // two.
            escaped += "\\n";
        } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
            escaped += c;
        }
    }
    return escaped;
}

// One content line, folded so that no line has more than 75 octets, never inside a UTF-8
// character; each continuation starts with a space.
std::string folded(std::string_view line) {
    std::string out;
    std::size_t room = lineOctets;
    while (line.size() > room) {
        std::size_t cut = room;
        // An octet of the form 10xxxxxx continues a character, so the cut moves back to where that
        // character starts. The index is in range because the line is longer than the room.
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        out += line.substr(0, cut);
        out += "\r\n ";
        line.remove_prefix(cut);
        // The leading space takes one octet of the next line: 160 ASCII octets become pieces of
        // 75, 74 and 11.
        room = lineOctets - 1;
    }
    out += line;
    out += "\r\n";
    return out;
}

// "20270314T093000", then "Z" for UTC.
std::string dateTimeValue(const WallClockMoment& moment, int seconds) {
    char text[24];
    std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02d",
                  static_cast<int>(moment.date.year()), static_cast<unsigned>(moment.date.month()),
                  static_cast<unsigned>(moment.date.day()), moment.time.hour, moment.time.minute,
                  seconds);
    return text;
}

std::string utcValue(std::chrono::sys_seconds instant) {
    const auto utc = inUtc(instant);
    // Rounding down to the minute keeps the remainder within 0 to 59, even for instants before
    // 1970.
    const auto seconds = (instant - std::chrono::floor<std::chrono::minutes>(instant)).count();
    return dateTimeValue(utc.wallClock, static_cast<int>(seconds)) + "Z";
}

} // namespace

std::string renderCountdownCalendar(const Countdown& countdown, std::string_view id,
                                    std::string_view pageUrl, std::chrono::sys_seconds created) {
    const auto instant = parseUtcText(countdown.instantText);
    // An instant text that does not parse also falls back to the floating form, without "Z" and
    // with zero seconds.
    const std::string start = countdown.zoneName.empty() || !instant
                                  ? dateTimeValue(countdown.moment, 0)
                                  : utcValue(*instant);
    std::string calendar;
    for (const std::string& line : {
             std::string("BEGIN:VCALENDAR"),
             std::string("VERSION:2.0"),
             std::string("PRODID:-//Nortavel//Countdown service//EN"),
             std::string("CALSCALE:GREGORIAN"),
             std::string("BEGIN:VEVENT"),
             "UID:" + std::string(id) + "@nortavel-service",
             "DTSTAMP:" + utcValue(created),
             "DTSTART:" + start,
             "SUMMARY:" + escapedText(countdown.name.empty() ? "Countdown" : countdown.name),
         }) {
        calendar += folded(line);
    }
    if (!countdown.message.empty()) {
        calendar += folded("DESCRIPTION:" + escapedText(countdown.message));
    }
    calendar += folded("URL:" + std::string(pageUrl));
    calendar += "END:VEVENT\r\nEND:VCALENDAR\r\n";
    return calendar;
}

} // namespace service
