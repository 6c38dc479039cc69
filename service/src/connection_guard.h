#pragma once

#include "worker_thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace service {

// Keeps watch over the HTTP engine's connections. It counts them, in all and per client address,
// so that those over a limit can be turned away with a quick 503; and it closes every connection
// whose request has not arrived whole within the deadline, counted from the moment the
// connection opened or its previous answer went out, so that slow or silent clients cannot hold
// on to the server.
class ConnectionGuard {
public:
    struct Limits {
        int connections = 0;
        int connectionsPerAddress = 0;
        std::chrono::milliseconds requestDeadline{0};
    };

    class Connection {
    public:
        // Over a limit when it opened: its request gets a 503 and the connection is closed.
        bool overLimit() const { return overLimit_; }
        // Closed because its request did not arrive in time.
        bool timedOut() const { return timedOut_; }

    private:
        friend class ConnectionGuard;
        int socket_ = -1;
        std::string address_; // the client's address bytes
        bool overLimit_ = false;
        std::atomic<bool> timedOut_{false};
        // Steady-clock nanoseconds since the connection began waiting for a request; 0 while a
        // request is being answered.
        std::atomic<std::int64_t> waitingSince_{0};
    };

    explicit ConnectionGuard(Limits limits);
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

    // The connection's record, valid until closed(). `address` identifies the client.
    Connection* opened(int socket, std::string address);
    void closed(Connection* connection);
    // The connection's request has arrived whole: its deadline stops.
    static void requestArrived(Connection& connection);
    // Its answer has gone out: the deadline for the next request starts.
    static void answered(Connection& connection);

private:
    void watch();

    const Limits limits_;
    std::mutex mutex_;
    std::map<Connection*, std::unique_ptr<Connection>> connections_;
    std::map<std::string, int> perAddress_;
    std::condition_variable stop_;
    WorkerThread watchdog_; // last
};

} // namespace service
