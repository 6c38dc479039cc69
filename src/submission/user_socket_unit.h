#pragma once

#include <QCoro/QCoroTask>

namespace submission {

// The local countdown service's systemd user socket unit, nortavel-service.socket, which holds
// the port from login on and starts the service at the first connection.
enum class SocketUnitStart {
    Unavailable, // no user manager, the unit is not installed, or the user masked it
    Started,     // it was enabled already and is started now
    Enabled,     // this call enabled it for the user, and started it
};

// Asks the user's systemd, where one runs, to start the socket unit, enabling it first when it
// is neither enabled nor masked. Each systemctl call is bounded; its failure counts as
// Unavailable.
QCoro::Task<SocketUnitStart> startSocketUnit();

} // namespace submission
