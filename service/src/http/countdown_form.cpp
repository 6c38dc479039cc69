/*
 * Turns a form body into a checked Countdown: pairs are sorted into one slot per expected field,
 * then presence and UTF-8 are checked, then the date and time texts, with BadRequest thrown at the
 * first fault.
 */
#include "http/countdown_form.h"

#include "http/form_decoding.h"
#include "wire/countdown_api.h"

#include <array>
#include <optional>

namespace service {
namespace {

constexpr auto& fieldNames = wire::countdownFields;

// The countdown, or BadRequest naming the field whose text is malformed.
Countdown checkedCountdown(std::string name, std::string dateText, std::string timeText,
                           std::string message) {
    if (!parseDateText(dateText)) {
        throw BadRequest(std::string(wire::dateField) +
                         " must be a calendar date of the form yyyy-MM-dd");
    }
    if (!parseTimeText(timeText)) {
        throw BadRequest(std::string(wire::timeField) +
                         " must be a time of the form h:mm AM, h:mm PM or HH:mm");
    }
    // The unchecked dereference rests on both texts having parsed above.
    return *countdownFromTexts(std::move(name), std::move(dateText), std::move(timeText),
                               std::move(message));
}

} // namespace

Countdown parseCountdownForm(std::string_view body) {
    // Optional slots tell an absent field from an empty one. They follow the order of fieldNames,
    // which the call at the end reads as name, date, time and message.
    std::array<std::optional<std::string>, fieldNames.size()> values;
    for (FormPair& pair : decodeFormBody(body)) {
        for (std::size_t i = 0; i < fieldNames.size(); ++i) {
            // A key that matches no field fills no slot and is ignored.
            if (pair.key != fieldNames[i]) {
                continue;
            }
            if (values[i]) {
                throw BadRequest(std::string(fieldNames[i]) + " is given more than once");
            }
            values[i] = std::move(pair.value);
        }
    }
    for (std::size_t i = 0; i < fieldNames.size(); ++i) {
        if (!values[i]) {
            throw BadRequest(std::string(fieldNames[i]) + " is missing");
        }
        if (!isValidUtf8(*values[i])) {
            throw BadRequest(std::string(fieldNames[i]) + " is not valid UTF-8");
        }
    }
    return checkedCountdown(std::move(*values[0]), std::move(*values[1]), std::move(*values[2]),
                            std::move(*values[3]));
}

} // namespace service
