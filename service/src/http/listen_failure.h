#pragma once

#include <string>

namespace service {

// Why the service cannot listen on address and port, in words for its user. The HTTP engine
// reports only that binding failed, so this tries once more with a socket of its own to learn
// the cause: above all a port that another program holds.
std::string listenFailureText(const std::string& address, int port);

} // namespace service
