#pragma once

#include "config/server_settings.h"
#include "http/engine.h"
#include "http/key_check.h"
#include "http/listening_socket.h"
#include "http/route_table.h"
#include "http/store_health.h"
#include "store/countdown_store.h"

#include <atomic>
#include <optional>
#include <string>

namespace service {

// The HTTP side: the countdown API, the countdown pages, the health check and the probes.
class CountdownServer {
public:
    CountdownServer(ServerSettings settings, CountdownStore& store);
    ~CountdownServer();
    CountdownServer(const CountdownServer&) = delete;
    CountdownServer& operator=(const CountdownServer&) = delete;

    // Binds the listening socket and returns its port (a free one for port 0); throws, naming
    // the cause, on failure. Connections wait in its backlog until run().
    int bind(const std::string& address, int port);
    // Takes a listening socket that is bound already (one that systemd passed) instead, and
    // returns its port; throws when it is not a TCP socket.
    int adopt(int listeningSocket);
    // Serves until stop(), or until idle for idleExitSeconds; returns at once if stop() came first.
    void run();
    // Ends run() from any thread: /readyz answers 503 at once, and the service serves on for the
    // stop delay; then it stops listening, answers the requests it has, each with
    // Connection: close, and returns once every connection is closed or the stop timeout is up.
    void stop();

    std::string publicUrl() const { return settings_.publicUrl; }
    // True when run() ended because the service was idle.
    bool endedIdle() const;

private:
    int listenOn(ListeningSocket socket);

    ServerSettings settings_;
    StoreHealth storeHealth_;
    KeyCheck keys_;
    std::atomic<bool> stopping_ = false;
    RouteTable routes_;
    Engine engine_;
    std::optional<ListeningSocket> socket_;
};

} // namespace service
