#pragma once

#include "http/access_log.h"
#include "store/countdown_store.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace service {

inline constexpr int defaultThreads = 64;
inline constexpr int defaultMaxConnections = 4000;
inline constexpr int defaultMaxConnectionsPerAddress = 256;
inline constexpr int defaultRequestTimeoutSeconds = 10;

struct ServerSettings {
    std::string apiKey;
    std::string publicUrl; // base of page URLs without a trailing "/"; empty: the bound address
    std::size_t maxBodyBytes = 8192;
    int threads = defaultThreads; // event loops, each serving many connections
    // Connections beyond these get a 503 answer and are closed.
    int maxConnections = defaultMaxConnections;
    int maxConnectionsPerAddress = defaultMaxConnectionsPerAddress;
    // Addresses without a per-address limit (a proxy in front); empty: every loopback address.
    std::vector<std::string> trustedProxies;
    // A request must arrive whole within this time of its connection opening or the previous
    // answer going out; a connection that stays silent for this long is closed.
    int requestTimeoutSeconds = defaultRequestTimeoutSeconds;
    // When not zero, run() ends by itself once no connection has been open for this long.
    int idleExitSeconds = 0;
    // The clock behind the past check; tests fix it.
    std::function<std::chrono::system_clock::time_point()> now = [] {
        return std::chrono::system_clock::now();
    };
    // Receives the access-log line of every request.
    std::function<void(std::string_view line)> accessLog = writeLineToStandardError;
};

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
