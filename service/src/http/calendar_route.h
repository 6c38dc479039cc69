#pragma once

#include "config/server_settings.h"
#include "http/answer.h"
#include "http/request.h"
#include "store/countdown_store.h"

#include <string_view>

namespace service {

// GET of a countdown's calendar file (text/calendar), one event at its moment, to be saved under
// the countdown's name; cacheable as its page is, and answered as its page is once it is gone.
Answer countdownCalendar(const Request& request, CountdownStore& store,
                         const ServerSettings& settings);

} // namespace service
