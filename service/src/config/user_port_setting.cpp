#include "config/user_port_setting.h"

#include "config/service_paths.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace service {
namespace {

// Written in full under a fresh name of its own, then renamed over the file: nothing at the
// file's name or beside it is ever opened, so a link planted there is replaced, not followed,
// and a FIFO cannot hold the command up.
void writeWhole(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::string draft =
        (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(draft.data());
    if (fd < 0) {
        throw PathError("cannot write " + path.string() + ": " + std::strerror(errno));
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = ::close(fd) == 0;
    const bool renamed = written && closed && ::rename(draft.c_str(), path.c_str()) == 0;
    const int error = errno;
    if (!renamed) {
        ::unlink(draft.c_str());
        throw PathError("cannot write " + path.string() + ": " + std::strerror(error));
    }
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
