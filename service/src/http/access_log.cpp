/*
 * Turns the record of one request into a log line, as text or as JSON. The method, the path, the
 * id and the key's name are escaped first, so that no space, line end or quote in them can split a
 * field or a line. The line comes back without a line end, which is left to whoever writes it.
 * Nothing is kept between calls.
 */
#include "http/access_log.h"

#include <cstdio>

namespace service {
namespace {

// Bytes outside printable ASCII as %XX, and so for JSON the quote and the backslash.
std::string escaped(std::string_view text, bool forJson = false) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string line;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The space is escaped because it separates the fields of a text line, and the percent
        // sign because an escape must stay distinct from the same characters in the input: "a b"
        // becomes "a%20b", while "a%20b" becomes "a%2520b".
        if (byte > ' ' && byte < 0x7F && byte != '%' && !(forJson && (c == '"' || c == '\\'))) {
            line += c;
        } else {
            line += '%';
            line += digits[byte >> 4];
            line += digits[byte & 0xF];
        }
    }
    return line;
}

// "2027-01-02T08:30:00.123Z"
std::string utcTime(std::chrono::system_clock::time_point time) {
    // Rounding down, rather than towards zero, keeps the time of day from going negative for times
    // before 1970.
    const auto milliseconds = std::chrono::floor<std::chrono::milliseconds>(time);
    const auto day = std::chrono::floor<std::chrono::days>(milliseconds);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss clock{milliseconds - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02lld.%03lldZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<long>(clock.hours().count()),
                  static_cast<long>(clock.minutes().count()),
                  static_cast<long long>(clock.seconds().count()),
                  static_cast<long long>(clock.subseconds().count()));
    return text;
}

std::string milliseconds(std::chrono::nanoseconds duration) {
    const auto microseconds =
        std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
    // Adding 1000 keeps the leading zeros of the fraction: 12034 microseconds give 1034 here,
    // whose first digit is then cut off, and so "12.034".
    const std::string fraction = std::to_string(1000 + microseconds % 1000);
    return std::to_string(microseconds / 1000) + "." + fraction.substr(1);
}

} // namespace

std::string accessLogLine(const AccessRecord& record, AccessLogFormat format, bool withTime) {
    const std::string duration = milliseconds(record.duration);
    if (format == AccessLogFormat::json) {
        std::string line = "{";
        if (withTime) {
            line += "\"time\":\"" + utcTime(record.time) + "\",";
        }
        // Escaped text is plain ASCII without quotes or backslashes, so it can stand between JSON
        // quotes as it is.
        line +=
            "\"method\":\"" + escaped(record.method, true) + "\",\"path\":\"" +
            escaped(record.path, true) + "\",\"status\":" +
            (record.status == 0 ? std::string("null") : std::to_string(record.status)) +
            ",\"duration_ms\":" + duration + ",\"request_id\":" +
            (record.requestId.empty() ? std::string("null")
                                      : "\"" + escaped(record.requestId, true) + "\"") +
            ",\"key\":" +
            (record.key.empty() ? std::string("null") : "\"" + escaped(record.key, true) + "\"") +
            "}";
        return line;
    }
    std::string line = withTime ? utcTime(record.time) + " " : std::string();
    line += escaped(record.method) + " " + escaped(record.path) + " " +
            (record.status == 0 ? std::string("-") : std::to_string(record.status)) + " " +
            duration + " ms " + (record.requestId.empty() ? "-" : escaped(record.requestId)) + " " +
            (record.key.empty() ? "-" : escaped(record.key));
    return line;
}

} // namespace service
