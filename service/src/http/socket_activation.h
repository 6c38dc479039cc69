#pragma once

#include <optional>
#include <stdexcept>

namespace service {

class SocketActivationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The listening socket that systemd passed to this process (LISTEN_PID and LISTEN_FDS, the socket
// at descriptor 3), or nullopt when none was passed. The variables are removed, so that no
// program started later takes them for its own. Throws SocketActivationError when more than one
// socket, or anything but a listening TCP socket, was passed.
std::optional<int> takeActivatedSocket();

} // namespace service
