/*
 * Obtains a listening TCP socket in one of two ways, by binding a numeric address or by adopting a
 * descriptor that listens already, and owns it until it is destroyed, moved from or released. Both
 * ways read the port and family back from the socket itself. How it was obtained matters again at
 * the end: stopListening drains and shuts down a socket bound here but leaves an adopted one
 * alone.
 */
#include "http/listening_socket.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

namespace service {
namespace {

// The numeric address and the port of a bound socket.
std::pair<std::string, int> boundAddress(int descriptor, int* family) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    char host[NI_MAXHOST] = {};
    char port[NI_MAXSERV] = {};
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&bound), &length) != 0 ||
        (bound.ss_family != AF_INET && bound.ss_family != AF_INET6) ||
        ::getnameinfo(reinterpret_cast<sockaddr*>(&bound), length, host, sizeof host, port,
                      sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        // No real port is negative, so adopt() can test for -1; the family is left as the caller
        // set it.
        return {{}, -1};
    }
    *family = bound.ss_family;
    return {host, std::stoi(port)};
}

// Takes the error as a parameter because errno may have changed by the time the text is built.
std::string bindFailure(const std::string& where, int error, const std::string& portHint) {
    if (error == EADDRINUSE) {
        return where + " is already in use by another program: stop that program, or choose " +
               "another port with " + portHint;
    }
    if (error == EADDRNOTAVAIL) {
        return "cannot listen on " + where + ": the address is not one of this machine's (" +
               std::strerror(error) + ")";
    }
    return "cannot listen on " + where + ": " + std::strerror(error);
}

} // namespace

ListeningSocket ListeningSocket::bind(const std::string& address, int port,
                                      const std::string& portHint) {
    const std::string portText = std::to_string(port);
    const std::string where = address + " port " + portText;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICHOST prevents any name lookup: a host name fails at once with EAI_NONAME. The
    // address text alone decides between IPv4 and IPv6.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    if (const int error = ::getaddrinfo(address.c_str(), portText.c_str(), &hints, &found)) {
        if (error == EAI_NONAME) {
            throw std::runtime_error("cannot listen on " + address +
                                     ": not a numeric address; give one such as 127.0.0.1 or ::1");
        }
        throw std::runtime_error("cannot listen on " + where + ": " + ::gai_strerror(error));
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
    const int descriptor =
        ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        throw std::runtime_error(bindFailure(where, errno, portHint));
    }
    // Lets a restarted service bind while old connections on the port are still in TIME_WAIT.
    const int on = 1;
    if (::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(descriptor, found->ai_addr, found->ai_addrlen) != 0 ||
        ::listen(descriptor, SOMAXCONN) != 0) {
        // Saved first, since close may overwrite errno.
        const int error = errno;
        ::close(descriptor);
        throw std::runtime_error(bindFailure(where, error, portHint));
    }
    int family = 0;
    // For port 0 the system picks the port, so the actual one is asked of the socket.
    const int boundPort = boundAddress(descriptor, &family).second;
    return ListeningSocket(descriptor, address, boundPort, family == AF_INET6, false);
}

ListeningSocket ListeningSocket::adopt(int descriptor) {
    int family = 0;
    auto [host, port] = boundAddress(descriptor, &family);
    if (port < 0) {
        // Thrown before an object owns the descriptor, so it stays open and remains the caller's.
        throw std::runtime_error("the listening socket handed over is not a TCP/IP socket");
    }
    return ListeningSocket(descriptor, std::move(host), port, family == AF_INET6, true);
}

ListeningSocket::ListeningSocket(int descriptor, std::string address, int port, bool ipv6,
                                 bool adopted)
    : descriptor_(descriptor)
    , address_(std::move(address))
    , port_(port)
    , ipv6_(ipv6)
    , adopted_(adopted) {}

std::string ListeningSocket::urlAuthority() const {
    const std::string host =
        address_.find(':') == std::string::npos ? address_ : "[" + address_ + "]";
    return host + ":" + std::to_string(port_);
}

// The source is left with -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
ListeningSocket::ListeningSocket(ListeningSocket&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1))
    , address_(std::move(other.address_))
    , port_(other.port_)
    , ipv6_(other.ipv6_)
    , adopted_(other.adopted_) {}

void ListeningSocket::stopListening(const TakeConnection& takeWaiting) {
    if (descriptor_ < 0 || adopted_) {
        return;
    }
    // Ends only because bind() made the socket non-blocking: with an empty queue accept4 fails
    // instead of waiting.
    for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int connection = ::accept4(descriptor_, reinterpret_cast<sockaddr*>(&peer), &length,
                                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (connection >= 0) {
            // The connection is the callback's to close; the peer address lives only for the
            // duration of the call.
            takeWaiting(connection, reinterpret_cast<const sockaddr*>(&peer), length);
        } else if (errno != EINTR && errno != ECONNABORTED) {
            break; // none waits any more
        }
    }
    // Shut down rather than closed: the descriptor stays valid for the engine's threads until
    // they are gone, and the socket leaves the listening state all the same.
    ::shutdown(descriptor_, SHUT_RDWR);
}

ListeningSocket::~ListeningSocket() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

} // namespace service
