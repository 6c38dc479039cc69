/*
 * Gives the current instant as microseconds since the epoch, marked local, from the override if
 * one is set and otherwise from the system clock.
 */
#include "form/clock.h"

#include <chrono>

namespace {
constexpr qint64 microsecondsPerDay = 86'400'000'000;

std::function<qint64()>& clockOverride() {
    static std::function<qint64()> source;
    return source;
}
} // namespace

DateValue localNow() {
    if (clockOverride())
        return {clockOverride()(), false};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return {std::chrono::duration_cast<std::chrono::microseconds>(now).count(), false};
}

DateValue oneDayFromNow() {
    // Always 86,400 seconds, so when the clocks change in between, the local time of day shifts.
    return {localNow().microsecondsSinceEpoch + microsecondsPerDay, false};
}

void setClockForTesting(std::function<qint64()> microsecondsSinceEpoch) {
    clockOverride() = std::move(microsecondsSinceEpoch);
}
