#pragma once

#include "config/server_settings.h"
#include "http/listening_socket.h"
#include "http/route_table.h"
#include "store/countdown_store.h"

#include <memory>

namespace service {

// The HTTP engine: libmicrohttpd with epoll, whose few threads each serve many connections. It
// reads each request within the framing and size limits, hands it to its route, and holds a
// connection suspended while its countdown is being stored. It counts connections, for the
// limits and the idle exit, and writes one access-log line per request.
class Engine {
public:
    Engine(const ServerSettings& settings, const RouteTable& routes, CountdownStore& store);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Serves on the socket until stop(), or until idle for the settings' idleExitSeconds;
    // returns at once if stop() came first. Once stopping, it serves on for stopDelaySeconds,
    // then stops listening, answers the requests it has (each answer with Connection: close),
    // and returns once every connection is closed, or at stopTimeoutSeconds after stop().
    void run(ListeningSocket& socket);
    // Begins the stop from any thread.
    void stop();
    // True when run() ended because the service was idle.
    bool endedIdle() const;

private:
    class Impl; // the engine's callbacks, with its types
    std::unique_ptr<Impl> impl_;
};

} // namespace service
