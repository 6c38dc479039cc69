/*
 * Reads the variables of systemd's socket activation, removes them, and returns the passed
 * descriptor once it has proved to be a listening stream socket. Because the environment is
 * changed, this works once: a later call finds no variables and returns nullopt.
 */
#include "http/socket_activation.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace service {
namespace {

constexpr int firstPassedDescriptor = 3;

// Gives nothing for an unset variable or for text that is not wholly a number: "1x" stops before
// its end, and "" is an error.
std::optional<long> numberIn(const char* variable) {
    const char* text = std::getenv(variable);
    if (!text) {
        return std::nullopt;
    }
    const std::string_view view(text);
    long value = 0;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (error != std::errc{} || end != view.data() + view.size()) {
        return std::nullopt;
    }
    return value;
}

bool isListeningStreamSocket(int descriptor) {
    int type = 0;
    int listening = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
        return false;
    }
    // getsockopt writes the size it used back into length, so it is set anew for the second call.
    length = sizeof listening;
    return ::getsockopt(descriptor, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 &&
           listening != 0;
}

} // namespace

std::optional<int> takeActivatedSocket() {
    const std::optional<long> forProcess = numberIn("LISTEN_PID");
    const std::optional<long> count = numberIn("LISTEN_FDS");
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    // A pid other than this process's means that the variables were meant for another one, and
    // descriptor 3 may be anything.
    if (!forProcess || *forProcess != ::getpid() || !count || *count == 0) {
        return std::nullopt;
    }
    if (*count != 1) {
        throw SocketActivationError("systemd passed " + std::to_string(*count) +
                                    " sockets; the service listens on exactly one");
    }
    const int descriptor = firstPassedDescriptor;
    if (!isListeningStreamSocket(descriptor)) {
        throw SocketActivationError("the socket that systemd passed is not a listening TCP socket");
    }
    ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    return descriptor;
}

} // namespace service
