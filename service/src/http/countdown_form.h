#pragma once

#include "wall_clock.h"

#include <string>
#include <string_view>

namespace service {

struct Countdown {
    std::string name;
    std::string message;
    std::string dateText; // as sent: "yyyy-MM-dd"
    std::string timeText; // as sent: "h:mm AM/PM" or "HH:mm"
    WallClockMoment moment;
};

// Reads the four fields "name_form", "date_form", "time_form" and "message_form" of a form body.
// Throws BadRequest naming the field that is missing, doubled or malformed, and why.
Countdown parseCountdownForm(std::string_view body);

// The countdown with date and time taken from their texts; throws BadRequest when one is malformed.
Countdown makeCountdown(std::string name, std::string dateText, std::string timeText,
                        std::string message);

} // namespace service
