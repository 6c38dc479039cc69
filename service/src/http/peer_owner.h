#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <optional>

namespace service {

// The account that owns the other end of a loopback TCP connection, asked of the kernel with one
// exact socket-diagnostics query (a scan of /proc/net/tcp would cost as much as the connections
// open); nothing for a peer on another machine, or when the kernel cannot tell.
std::optional<uid_t> loopbackPeerOwner(int connectedSocket, const sockaddr* peer);

} // namespace service
