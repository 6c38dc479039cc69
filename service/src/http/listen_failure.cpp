/*
 * Finds out why listening failed by repeating the bind on a short-lived socket and turning the
 * resulting errno into a message. The answer describes the moment of this second attempt, which
 * can differ from the first.
 */
#include "http/listen_failure.h"

#include "config/service_options.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace service {
namespace {

// errno of binding a fresh socket as the HTTP engine does (SO_REUSEADDR), or 0 when it works.
int bindError(const std::string& address, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        // getaddrinfo reports failures in its own code range, which strerror does not cover, so an
        // errno value stands in for them.
        return EADDRNOTAVAIL;
    }
    // Frees the address list on every return below; only its first entry is tried.
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
    const int fd = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    if (fd < 0) {
        return errno;
    }
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // errno is saved before close, which could overwrite it.
    const int error = ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

} // namespace

std::string listenFailureText(const std::string& address, int port) {
    const std::string where = address + " port " + std::to_string(port);
    const int error = bindError(address, port);
    if (error == EADDRINUSE) {
        return where + " is already in use by another program: stop that program, or choose " +
               "another port with --port or " + portVariable;
    }
    // The second attempt succeeded, so there is no cause to name.
    if (error == 0) {
        return "cannot listen on " + where;
    }
    return "cannot listen on " + where + ": " + std::strerror(error);
}

} // namespace service
