#pragma once

#include <functional>
#include <string>

#include <sys/socket.h>

namespace service {

// The service's listening TCP socket, closed when it goes.
class ListeningSocket {
public:
    // Binds a numeric address and a port (0: a free one) and listens. Throws std::runtime_error
    // that names the cause: a name instead of a numeric address, a port that another program
    // holds, an address this machine does not have, or the system's own reason.
    // `portHint` says where another port can be chosen.
    static ListeningSocket bind(const std::string& address, int port, const std::string& portHint);
    // Takes a socket that is bound and listening already (one that systemd passed); throws when
    // it is not a TCP/IP socket.
    static ListeningSocket adopt(int descriptor);

    ListeningSocket(ListeningSocket&& other) noexcept;
    ListeningSocket& operator=(ListeningSocket&&) = delete;
    ListeningSocket(const ListeningSocket&) = delete;
    ~ListeningSocket();

    int descriptor() const { return descriptor_; }
    // Gives the socket up without closing it, to an owner that closes it itself.
    void release() { descriptor_ = -1; }
    const std::string& address() const { return address_; } // numeric
    // "ADDRESS:PORT" as a URL names it, an IPv6 address in brackets.
    std::string urlAuthority() const;
    int port() const { return port_; }
    bool ipv6() const { return ipv6_; }

    // Refuses the connections that arrive from now on, so that no client waits for an answer
    // that will not come; those already waiting in its queue are handed to `takeWaiting` first.
    // A socket that systemd passed goes on listening: what arrives there waits for the
    // service's next start.
    using TakeConnection = std::function<void(int descriptor, const sockaddr* peer, socklen_t)>;
    void stopListening(const TakeConnection& takeWaiting);

private:
    ListeningSocket(int descriptor, std::string address, int port, bool ipv6, bool adopted);

    int descriptor_;
    std::string address_;
    int port_;
    bool ipv6_;
    bool adopted_;
};

} // namespace service
