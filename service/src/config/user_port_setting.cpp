/*
 * Stores the user's choice of port in two files, one for the systemd socket unit and one for the
 * login session. Each is written in full beside its target and then renamed over it. Nothing is
 * restarted here, so setUserPort() returns the steps that put the port to use.
 */
#include "config/user_port_setting.h"

#include "config/service_paths.h"

#include <fstream>

namespace service {
namespace {

void writeWhole(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    const std::filesystem::path draft = path.string() + ".new";
    {
        std::ofstream file(draft, std::ios::binary | std::ios::trunc);
        file << text;
        // A full disk may show only when the buffer is written out, so flush() is tested; it also
        // fails if the file never opened. Throwing here keeps the old file in place.
        if (!file.flush()) {
            throw PathError("cannot write " + draft.string());
        }
    }
    // The draft lies in the same folder, so the rename replaces the old file in one step, and a
    // reader finds either the old text or the new.
    std::filesystem::rename(draft, path);
}

} // namespace

UserPortFiles userPortFiles() {
    // The key file's folder is $XDG_CONFIG_HOME/nortavel.
    const std::filesystem::path config = defaultPaths().keyFile.parent_path().parent_path();
    return {config / "systemd/user/nortavel-service.socket.d/port.conf",
            config / "environment.d/nortavel.conf"};
}

std::string setUserPort(int port) {
    const UserPortFiles files = userPortFiles();
    const std::string number = std::to_string(port);
    // The empty ListenStream= drops the unit's own port first.
    writeWhole(files.socketDropIn,
               "[Socket]\nListenStream=\nListenStream=127.0.0.1:" + number + "\n");
    writeWhole(files.sessionEnvironment, "NORTAVEL_SERVICE_PORT=" + number + "\n");
    return "The local countdown service's port is now " + number + ", in " +
           files.socketDropIn.string() + " and " + files.sessionEnvironment.string() +
           ".\nApply it to the socket unit now:\n"
           "    systemctl --user daemon-reload && systemctl --user restart "
           "nortavel-service.socket\n"
           "and log out and in again, so that Nortavel reads NORTAVEL_SERVICE_PORT too.\n";
}

} // namespace service
