#include "http/engine_impl.h"

#include "http/open_files.h"

#include <microhttpd.h>

#include <algorithm>
#include <iostream>
#include <stdexcept>

namespace service {

using engine::idleGraceWhenStopping;

void Engine::Impl::waitForStop(std::unique_lock<std::mutex>& lock) {
    if (settings_.idleExitSeconds <= 0) {
        changed_.wait(lock, [this] { return stopRequested_; });
        return;
    }
    const auto idleLimit = std::chrono::seconds(settings_.idleExitSeconds);
    while (!stopRequested_) {
        const Clock::time_point idleSince{Clock::duration(lastConnectionChange_.load())};
        if (openConnections_.load() == 0 && Clock::now() - idleSince >= idleLimit) {
            endedIdle_ = true;
            return;
        }
        // Connections come and go without waking this thread: look again at least every second.
        changed_.wait_for(lock, std::min<Clock::duration>(idleLimit, std::chrono::seconds(1)));
    }
}

void Engine::Impl::run(ListeningSocket& socket) {
    {
        const std::lock_guard lock(mutex_);
        if (stopRequested_) {
            return;
        }
    }
    raiseOpenFileLimit();
    // Past our own limits, connections are still taken so that they can be told 503 or make an
    // idle one give way; only twice as many again are refused outright by the engine. The limit
    // per address is the guard's alone, which exempts trusted addresses.
    const auto hardLimit = static_cast<unsigned>(
        std::clamp(2 * settings_.maxConnections, 16, std::max(16, openFileLimit() - 64)));
    unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
    if (socket.ipv6()) {
        flags |= MHD_USE_IPv6;
    }
    MHD_Daemon* daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &Impl::handle, this,                       //
        MHD_OPTION_LISTEN_SOCKET, socket.descriptor(),                         //
        MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(settings_.threads), //
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(settings_.requestTimeoutSeconds),
        MHD_OPTION_CONNECTION_LIMIT, hardLimit,                     //
        MHD_OPTION_URI_LOG_CALLBACK, &Impl::requestStarted, this,   //
        MHD_OPTION_NOTIFY_COMPLETED, &Impl::requestEnded, this,     //
        MHD_OPTION_NOTIFY_CONNECTION, &Impl::connectionEvent, this, //
        MHD_OPTION_END);
    if (!daemon) {
        throw std::runtime_error("cannot start the HTTP engine");
    }
    std::unique_lock lock(mutex_);
    waitForStop(lock);
    Clock::time_point deadline;
    if (endedIdle_) {
        // A connection taken just before the engine stopped taking them is still answered.
        deadline = Clock::now() + std::chrono::seconds(settings_.requestTimeoutSeconds + 1);
    } else {
        deadline = stopRequestedAt_ + std::chrono::seconds(settings_.stopTimeoutSeconds);
        // Served as before meanwhile, while /readyz tells the balancers to go elsewhere.
        changed_.wait_until(
            lock, std::min(deadline,
                           stopRequestedAt_ + std::chrono::seconds(settings_.stopDelaySeconds)));
    }
    lock.unlock();
    MHD_quiesce_daemon(daemon);
    socket.stopListening([daemon](int connection, const sockaddr* peer, socklen_t length) {
        MHD_add_connection(daemon, connection, peer, length); // which closes it on failure
    });
    // Only now: a client told to close before the socket stopped listening would connect anew,
    // and wait in its queue to be reset.
    closing_ = true;
    drain(deadline, !endedIdle_);
    if (const std::size_t abandoned = closeSuspensions()) {
        std::cerr << "nortavel-service: stopped at the stop deadline, with countdowns still being "
                     "stored whose clients got no answer: "
                  << abandoned << '\n';
    }
    // No connection is suspended now: those resumed last are closed by the engine itself.
    MHD_stop_daemon(daemon);
}

void Engine::Impl::drain(Clock::time_point deadline, bool closeIdle) {
    std::unique_lock lock(mutex_);
    while (openConnections_.load() > 0 && Clock::now() < deadline) {
        if (closeIdle) {
            guard_.closeIdle(idleGraceWhenStopping);
        }
        // Closing connections wake this thread; the idle ones are looked at again meanwhile.
        changed_.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(20)));
    }
}

std::size_t Engine::Impl::closeSuspensions() {
    const std::lock_guard lock(suspensions_->mutex);
    suspensions_->closed = true;
    for (StoreWait* wait : suspensions_->suspended) {
        wait->state = StoreWait::State::abandoned;
        MHD_resume_connection(wait->connection);
    }
    return std::exchange(suspensions_->suspended, {}).size();
}

void Engine::Impl::stop() {
    {
        const std::lock_guard lock(mutex_);
        if (!stopRequested_) {
            stopRequested_ = true;
            stopRequestedAt_ = Clock::now();
        }
    }
    changed_.notify_all();
}

Engine::Engine(const ServerSettings& settings, const RouteTable& routes, CountdownStore& store)
    : impl_(std::make_unique<Impl>(settings, routes, store)) {}

Engine::~Engine() = default;

void Engine::run(ListeningSocket& socket) {
    impl_->run(socket);
}

void Engine::stop() {
    impl_->stop();
}

bool Engine::endedIdle() const {
    return impl_->endedIdle();
}

} // namespace service
