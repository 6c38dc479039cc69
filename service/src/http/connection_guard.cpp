/*
 * Keeps a record of each open connection and applies the connection limits and the request
 * deadline to them. opened() adds the record and closed() removes it; in between, the request
 * calls mark whether the connection is idle and since when it has been waiting. The watchdog
 * thread, closeIdle() and a full opened() pick connections to end from these marks. They only shut
 * the socket down: the engine then closes it and the record goes with closed().
 */
#include "http/connection_guard.h"

#include "core/service_metrics.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>

namespace service {
namespace {

// The steady clock does not jump when the system time is set, so waiting times stay true.
std::int64_t steadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

ConnectionGuard::ConnectionGuard(Limits limits)
    : limits_(limits)
    , watchdog_(mutex_, stop_, [this] { watch(); }) {}

ConnectionGuard::Connection* ConnectionGuard::opened(int socket, std::string address, bool trusted,
                                                     bool foreign) {
    auto connection = std::make_unique<Connection>();
    connection->socket_ = socket;
    connection->openedAt_ = steadyNow();
    connection->waitingSince_ = connection->openedAt_;
    connection->trusted_ = trusted;
    connection->foreign_ = foreign;
    Connection* record = connection.get();
    const std::lock_guard lock(mutex_);
    // Counted even when the connection turns out to be over the limit, because closed() lowers the
    // count for every record.
    const int fromAddress = ++perAddress_[address];
    // The new connection is not in the map yet, hence >=. Reclaimed ones stay there until the
    // engine closes them but no longer take a place: at a limit of 100, 100 records with one
    // reclaimed count as 99.
    const bool full = static_cast<int>(connections_.size()) - reclaimed_ >= limits_.connections;
    // The order matters: a connection refused for its address does not cost an idle one its place.
    // Trusted connections skip the limit per address, not the total.
    connection->overLimit_ =
        (!trusted && fromAddress > limits_.connectionsPerAddress) || (full && !reclaimIdle());
    connection->address_ = std::move(address);
    connections_.emplace(record, std::move(connection));
    return record;
}

void ConnectionGuard::closed(Connection* connection) {
    // Under the lock, the watchdog can no longer reach the socket, which the engine closes next.
    const std::lock_guard lock(mutex_);
    const auto count = perAddress_.find(connection->address_);
    if (count != perAddress_.end() && --count->second == 0) {
        perAddress_.erase(count);
    }
    if (connection->reclaimed_) {
        --reclaimed_;
    }
    // Destroys the record, so the pointer that opened() returned is invalid from here on.
    connections_.erase(connection);
}

// Needs the mutex held. A foreign connection goes first, the one opened earliest, whether idle or
// not; without one, the idle connection that has waited longest goes. False means that no place
// could be freed.
bool ConnectionGuard::reclaimIdle() {
    Connection* oldest = nullptr;
    Connection* oldestForeign = nullptr;
    for (auto& [record, connection] : connections_) {
        if (connection->reclaimed_) {
            continue;
        }
        if (connection->foreign_) {
            if (!oldestForeign || connection->openedAt_ < oldestForeign->openedAt_) {
                oldestForeign = connection.get();
            }
        } else if (connection->idle_ && !connection->overLimit_ && connection->waitingSince_ != 0 &&
                   (!oldest || connection->waitingSince_ < oldest->waitingSince_)) {
            oldest = connection.get();
        }
    }
    if (oldestForeign) {
        oldest = oldestForeign;
    }
    if (!oldest) {
        return false;
    }
    reclaim(*oldest);
    ServiceMetrics::instance().connectionReclaimed();
    return true;
}

void ConnectionGuard::reclaim(Connection& connection) {
    // The engine sees the end of the stream and closes the connection itself.
    connection.reclaimed_ = true;
    ++reclaimed_;
    ::shutdown(connection.socket_, SHUT_RDWR);
}

void ConnectionGuard::requestBegan(Connection& connection) {
    // The waiting time runs on: the deadline counts from the opening or the last answer until
    // requestArrived(), not from the start of the request.
    connection.idle_ = false;
}

void ConnectionGuard::requestArrived(Connection& connection) {
    // Zero means that no request is awaited, which exempts the connection from the deadline while
    // its answer is prepared.
    connection.waitingSince_ = 0;
}

void ConnectionGuard::answered(Connection& connection) {
    connection.waitingSince_ = steadyNow();
    connection.idle_ = true;
}

void ConnectionGuard::closeIdle(std::chrono::milliseconds waited) {
    const std::int64_t before =
        steadyNow() - std::chrono::duration_cast<std::chrono::nanoseconds>(waited).count();
    const std::lock_guard lock(mutex_);
    for (auto& [record, connection] : connections_) {
        const std::int64_t since = connection->waitingSince_;
        int unread = 0;
        // Bytes not yet read are a request that the engine has yet to see begin.
        if (connection->idle_ && !connection->reclaimed_ && since != 0 && since <= before &&
            ::ioctl(connection->socket_, FIONREAD, &unread) == 0 && unread == 0) {
            reclaim(*connection);
        }
    }
}

void ConnectionGuard::watch() {
    const auto deadline =
        std::chrono::duration_cast<std::chrono::nanoseconds>(limits_.requestDeadline).count();
    // Eight checks per deadline, within bounds: a deadline of 1 s is checked every 125 ms, one of
    // 10 s every 250 ms. A connection may thus outlive its deadline by about one period.
    const auto period = std::clamp(limits_.requestDeadline / 8, std::chrono::milliseconds(10),
                                   std::chrono::milliseconds(250));
    std::unique_lock lock(mutex_);
    while (!stop_.wait_for(lock, period, [this] { return watchdog_.stopping(); })) {
        const std::int64_t now = steadyNow();
        for (auto& [record, connection] : connections_) {
            const std::int64_t since = connection->waitingSince_;
            if (since != 0 && now - since > deadline) {
                // The engine sees the end of the stream and closes the connection itself.
                connection->timedOut_ = true;
                ::shutdown(connection->socket_, SHUT_RDWR);
                // Keeps the next rounds from timing the same connection out again before the
                // engine has closed it.
                connection->waitingSince_ = 0;
            }
        }
    }
}

} // namespace service
