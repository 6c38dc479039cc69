#pragma once

#include "config/server_settings.h"
#include "store/countdown_store.h"

#include <memory>
#include <string>

namespace service {

// The HTTP side: the countdown API, the countdown pages and the health check, on an event-driven
// engine (libmicrohttpd with epoll) whose few threads each serve many connections.
class CountdownServer {
public:
    CountdownServer(ServerSettings settings, CountdownStore& store);
    ~CountdownServer();
    CountdownServer(const CountdownServer&) = delete;
    CountdownServer& operator=(const CountdownServer&) = delete;

    // Binds the listening socket and returns its port (a free one for port 0); throws on failure.
    // Connections wait in its backlog until run().
    int bind(const std::string& address, int port);
    // Takes a listening socket that is bound already (one that systemd passed) instead, and
    // returns its port; throws when it is not a TCP socket.
    int adopt(int listeningSocket);
    // Serves until stop(), or until idle for idleExitSeconds; returns at once if stop() came first.
    void run();
    // Ends run() from any thread: no new connections are taken, countdowns being stored are
    // answered, then every connection closes.
    void stop();

    std::string publicUrl() const { return settings_.publicUrl; }
    // True when run() ended because the service was idle.
    bool endedIdle() const;

private:
    class Engine;

    ServerSettings settings_;
    CountdownStore& store_;
    std::unique_ptr<Engine> engine_;
};

} // namespace service
