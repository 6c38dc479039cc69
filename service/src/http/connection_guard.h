#pragma once

#include "core/worker_thread.h"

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
// on to the server. At the limit in all, a new connection makes the oldest idle one (waiting for
// a request that has not begun) give way, as nginx does, so idle clients never shut out an active
// one; a connection in the middle of a request is never closed for it. Trusted addresses (a proxy
// in front, or loopback, where all local clients share one address) have no limit of their own
// and rely on that reclaiming alone.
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
        // From a trusted address: a proxy in front, or loopback.
        bool trusted() const { return trusted_; }

    private:
        friend class ConnectionGuard;
        int socket_ = -1;
        std::string address_; // the client's address bytes
        bool overLimit_ = false;
        std::atomic<bool> timedOut_{false};
        bool trusted_ = false;
        bool foreign_ = false;         // from another account of this machine
        std::int64_t openedAt_ = 0;    // steady-clock nanoseconds
        std::atomic<bool> idle_{true}; // waiting for a request that has not begun
        bool reclaimed_ = false;       // shut down to make room; the engine closes it next
        // Steady-clock nanoseconds since the connection began waiting for a request; 0 while a
        // request is being answered.
        std::atomic<std::int64_t> waitingSince_{0};
    };

    explicit ConnectionGuard(Limits limits);
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

    // The connection's record, valid until closed(). `address` identifies the client; a
    // `foreign` one, from another account on this machine, is the first to give way when the
    // service is full, whatever it is doing, so that no other account can keep the service from
    // its own user.
    Connection* opened(int socket, std::string address, bool trusted, bool foreign = false);
    void closed(Connection* connection);
    // The first line of a request has arrived: the connection is no longer idle.
    static void requestBegan(Connection& connection);
    // The connection's request has arrived whole: its deadline stops.
    static void requestArrived(Connection& connection);
    // Its answer has gone out: the deadline for the next request starts.
    static void answered(Connection& connection);
    // Closes the connections that have waited at least this long for a request, unless one is
    // arriving; the engine, stopping, need not wait for them.
    void closeIdle(std::chrono::milliseconds waited);

private:
    void watch();
    // Shuts down a connection to make room: the oldest of another account's, whatever it is
    // doing, else the one that has waited longest for a request; false if there is none.
    bool reclaimIdle();
    void reclaim(Connection& connection);

    const Limits limits_;
    std::mutex mutex_;
    std::map<Connection*, std::unique_ptr<Connection>> connections_;
    std::map<std::string, int> perAddress_;
    int reclaimed_ = 0; // connections shut down to make room that the engine has yet to close
    std::condition_variable stop_;
    WorkerThread watchdog_; // last
};

} // namespace service
