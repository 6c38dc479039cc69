/*
 * Reduces each message to one line, then hands it to the sink or counts it as a repeat of the last
 * line written. The mutex guards that line, its time and its count, and stays held while the sink
 * runs, so a sink must not call report on the same log.
 */
#include "core/repeat_limited_log.h"

#include "core/write_all.h"

namespace service {

std::string oneLine(std::string_view text) {
    // Trimmed first, or a final line break would leave "; " at the end.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    std::string line;
    for (const char c : text) {
        if (c == '\n') {
            line += "; ";
        } else if (c == '\t' || (static_cast<unsigned char>(c) >= ' ' && c != 0x7F)) {
            line += c;
        }
    }
    return line;
}

RepeatLimitedLog::RepeatLimitedLog(std::string topic, std::chrono::steady_clock::duration interval,
                                   Sink sink)
    : topic_(std::move(topic))
    , interval_(interval)
    , sink_(sink ? std::move(sink) : Sink(writeLineToStandardError)) {}

void RepeatLimitedLog::report(std::string_view message) {
    const std::string line = oneLine(message);
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard lock(mutex_);
    if (line == last_ && now - lastWritten_ < interval_) {
        ++repeats_;
        return;
    }
    if (line != last_ && repeats_ > 0) {
        write(last_ + " (" + std::to_string(repeats_) + " more times)");
    }
    // Five equal reports inside the interval write one line and count four; the next one after it
    // says 4 more times, not counting itself.
    write(repeats_ > 0 && line == last_
              ? line + " (" + std::to_string(repeats_) + " more times since the last line)"
              : line);
    last_ = line;
    lastWritten_ = now;
    repeats_ = 0;
}

void RepeatLimitedLog::write(const std::string& message) {
    sink_("nortavel-service: " + topic_ + ": " + message);
}

} // namespace service
