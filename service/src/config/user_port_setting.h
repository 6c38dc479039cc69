#pragma once

#include <filesystem>
#include <string>

namespace service {

// Where the user's choice of another port for the local service goes: a drop-in of the systemd
// socket unit (whose ListenStream= takes no variables) and NORTAVEL_SERVICE_PORT for the session,
// which the app reads, both under $XDG_CONFIG_HOME (else ~/.config).
struct UserPortFiles {
    std::filesystem::path socketDropIn;       // systemd/user/nortavel-service.socket.d/port.conf
    std::filesystem::path sessionEnvironment; // environment.d/nortavel.conf
};

UserPortFiles userPortFiles();

// Writes both files for the port, replacing earlier ones, and returns what the user does next.
// Throws PathError when there is no config folder or a file cannot be written.
std::string setUserPort(int port);

} // namespace service
