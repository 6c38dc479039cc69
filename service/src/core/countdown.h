#pragma once

#include "core/wall_clock.h"

#include <cstdint>
#include <optional>
#include <string>

namespace service {

struct Countdown {
    std::string name;
    std::string message;
    std::string dateText; // as sent: "yyyy-MM-dd"
    std::string timeText; // as sent: "h:mm AM/PM" or "HH:mm"
    WallClockMoment moment;
    // Set where the service knows the maker's zone: its IANA name, and the instant the moment is
    // there ("yyyy-MM-ddTHH:mm:ssZ"). Empty: the wall-clock moment in each viewer's own zone.
    std::string zoneName;
    std::string instantText;
    // The row of the user key that made it; none for the operator's key.
    std::optional<std::int64_t> keyId;
};

// The countdown with its moment read from its date and time texts; nothing when either is
// malformed.
std::optional<Countdown> countdownFromTexts(std::string name, std::string dateText,
                                            std::string timeText, std::string message);

class TimeZone;
// The countdown's moment read in `zone`: the instant it is there, and the zone's name.
void placeInZone(Countdown& countdown, const TimeZone& zone);

} // namespace service
