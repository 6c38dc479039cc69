#pragma once

#include "http/request_framing.h"

#include <optional>
#include <string>
#include <string_view>

struct MHD_Connection;

namespace service {

// What the engine reads off one of its connections.

// The request's header fields, in the order they came.
HeaderFields headerFields(MHD_Connection* connection);
// A header's value; nothing when the request has no such header.
std::optional<std::string_view> headerValue(MHD_Connection* connection, std::string_view name);
// The bytes of the client's IP address, which tell clients apart for the limit per address.
std::string clientAddressKey(MHD_Connection* connection);

// The status for the access log: that of the answer we sent, else of one the engine sent itself
// (to a malformed request); for a request that got none, nginx's convention: 408 when its
// deadline ran out, else 499 (the client went away first).
int loggedStatus(MHD_Connection* connection, int answeredStatus, bool timedOut);

} // namespace service
