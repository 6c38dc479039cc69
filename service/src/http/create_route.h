#pragma once

#include "config/server_settings.h"
#include "http/key_check.h"
#include "http/request.h"
#include "http/route_table.h"

namespace service {

// POST of a new countdown: the operator's key or a user's within its limit, a form body in UTF-8,
// four valid fields and a moment still to come; answered with the URL of its page once the store
// has it.
Reply createCountdown(const Request& request, const ServerSettings& settings, KeyCheck& keys);

} // namespace service
