#pragma once

#include "core/wall_clock.h"

#include <optional>
#include <string>

namespace service {

struct Countdown {
    std::string name;
    std::string message;
    std::string dateText; // as sent: "yyyy-MM-dd"
    std::string timeText; // as sent: "h:mm AM/PM" or "HH:mm"
    WallClockMoment moment;
};

// The countdown with its moment read from its date and time texts; nothing when either is
// malformed.
std::optional<Countdown> countdownFromTexts(std::string name, std::string dateText,
                                            std::string timeText, std::string message);

} // namespace service
