#pragma once

#include "core/countdown.h"

#include <string_view>

namespace service {

// Reads the four fields "name_form", "date_form", "time_form" and "message_form" of a form body.
// Throws BadRequest naming the field that is missing, doubled or malformed, and why.
Countdown parseCountdownForm(std::string_view body);

} // namespace service
