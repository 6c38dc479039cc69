/*
 * Turns date and time texts into a Countdown, keeping the texts as sent beside the parsed moment.
 * The zone name and instant start empty, and placeInZone fills both together.
 */
#include "core/countdown.h"

#include "core/time_zone.h"

namespace service {

std::optional<Countdown> countdownFromTexts(std::string name, std::string dateText,
                                            std::string timeText, std::string message) {
    const auto date = parseDateText(dateText);
    const auto time = parseTimeText(timeText);
    if (!date || !time) {
        return std::nullopt;
    }
    // Aggregate initialisation follows the field order of Countdown: message comes second here,
    // although it is the last parameter.
    return Countdown{std::move(name),
                     std::move(message),
                     std::move(dateText),
                     std::move(timeText),
                     WallClockMoment{*date, *time},
                     {},
                     {},
                     {}};
}

void placeInZone(Countdown& countdown, const TimeZone& zone) {
    countdown.zoneName = zone.name();
    countdown.instantText = utcText(zone.resolve(countdown.moment).instant);
}

} // namespace service
