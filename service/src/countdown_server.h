#pragma once

#include "countdown_store.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace service {

class ListeningServer;

inline constexpr int defaultThreads = 64;

struct ServerSettings {
    std::string apiKey;
    std::string publicUrl; // base of page URLs without a trailing "/"; empty: the bound address
    std::size_t maxBodyBytes = 8192;
    int threads = defaultThreads;
    // The clock behind the past check; tests fix it.
    std::function<std::chrono::system_clock::time_point()> now = [] {
        return std::chrono::system_clock::now();
    };
};

// The HTTP side: the countdown API and the countdown pages, on httplib's thread pool.
class CountdownServer {
public:
    CountdownServer(ServerSettings settings, CountdownStore& store);
    ~CountdownServer();
    CountdownServer(const CountdownServer&) = delete;
    CountdownServer& operator=(const CountdownServer&) = delete;

    // Binds the listening socket and returns its port (a free one for port 0); throws on failure.
    int bind(const std::string& address, int port);
    // Serves until stop(); returns at once if stop() came first.
    void run();
    // Ends run() from any thread; connections in progress finish first.
    void stop();

    std::string publicUrl() const { return settings_.publicUrl; }

private:
    void installRoutes();

    ServerSettings settings_;
    CountdownStore& store_;
    std::unique_ptr<ListeningServer> server_;
    std::atomic<bool> runCalled_{false};
    std::atomic<bool> runFinished_{false};
    std::atomic<bool> stopRequested_{false};
};

} // namespace service
