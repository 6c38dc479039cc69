#pragma once

#include "config/server_settings.h"
#include "http/request.h"
#include "http/route_table.h"

namespace service {

// POST of a new countdown: the key, a form body in UTF-8, four valid fields and a moment still
// to come; answered with the URL of its page once the store has it.
Reply createCountdown(const Request& request, const ServerSettings& settings);

} // namespace service
