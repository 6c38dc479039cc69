#include "http/engine.h"

#include "config/trusted_addresses.h"
#include "core/random_token.h"
#include "core/repeat_limited_log.h"
#include "core/service_metrics.h"
#include "http/access_log.h"
#include "http/connection_guard.h"
#include "http/connection_info.h"
#include "http/open_files.h"
#include "http/peer_owner.h"
#include "http/request_framing.h"

#include <microhttpd.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <set>
#include <stdexcept>

namespace service {
namespace {

using Clock = std::chrono::steady_clock;

// Once stopping, a connection that has waited this long for its next request is closed: a client
// that was about to send one has done so by then.
constexpr auto idleGraceWhenStopping = std::chrono::seconds(1);

// A countdown handed to the store. Its callback may come after the request, and even the engine,
// are gone, so it shares only this and the suspensions.
struct StoreWait {
    // Changed with the suspensions' mutex held.
    enum class State { waiting, suspended, done, abandoned };
    std::atomic<State> state{State::waiting};
    AddResult stored; // the new id, or why there is none, once done
    MHD_Connection* connection = nullptr;
};

// The connections suspended while the store commits. The engine must not stop with one of them
// suspended, and a callback must not resume one once the engine is stopping: both are decided
// under this mutex, which is held while a connection is suspended or resumed.
struct Suspensions {
    std::mutex mutex;
    bool closed = false; // the engine is stopping: no connection is suspended any more
    std::set<StoreWait*> suspended;
};

// One request and its answer, from its request line to the answer's last byte.
struct Exchange {
    Clock::time_point started = Clock::now();
    std::string method = "-";
    std::string path;
    bool headersSeen = false;
    std::string body;
    bool bodyTooLarge = false;
    // A countdown being stored; `answerStored` makes the answer once it is.
    std::shared_ptr<StoreWait> storing;
    std::function<Answer(const AddResult&)> answerStored;
    std::string requestId; // named in the answer and in its access-log line
    int status = 0;
};

// The request ID a trusted proxy sent, so that its log and ours name the request alike; else a
// new one.
std::string requestIdOf(MHD_Connection* connection, bool fromTrustedProxy) {
    if (fromTrustedProxy) {
        if (const auto sent = headerValue(connection, "X-Request-Id");
            sent && !sent->empty() && sent->size() <= 200 &&
            sent->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                    "0123456789-_.:/+=") == std::string_view::npos) {
            return std::string(*sent);
        }
    }
    return randomToken().substr(0, 16);
}

} // namespace

// Each request runs in the handler in up to four calls: once its headers are in, once per piece
// of body, once when the body is complete (where its route answers it), and, for a countdown
// being stored, once more when the store has committed it.
class Engine::Impl {
public:
    Impl(const ServerSettings& settings, const RouteTable& routes, CountdownStore& store)
        : settings_(settings)
        , routes_(routes)
        , store_(store)
        , guard_({settings.maxConnections, settings.maxConnectionsPerAddress,
                  std::chrono::seconds(settings.requestTimeoutSeconds)})
        , trusted_(settings.trustedProxies) {}

    void run(ListeningSocket& socket);
    void stop();
    bool endedIdle() const { return endedIdle_; }

private:
    // Waits until stop() or, with an idle limit, until no connection was open for that long.
    void waitForStop(std::unique_lock<std::mutex>& lock);
    // Waits until every connection is closed, or until the deadline.
    void drain(Clock::time_point deadline, bool closeIdle);
    // No connection is suspended from now on; those still waiting for the store are resumed to
    // be closed, their countdowns left to the store. Returns how many there were.
    std::size_t closeSuspensions();

    static MHD_Result handle(void* engine, MHD_Connection* connection, const char* url,
                             const char* method, const char* version, const char* uploadData,
                             std::size_t* uploadSize, void** requestContext);
    static void* requestStarted(void* engine, const char* uri, MHD_Connection* connection);
    static void requestEnded(void* engine, MHD_Connection* connection, void** requestContext,
                             MHD_RequestTerminationCode why);
    static void connectionEvent(void* engine, MHD_Connection* connection, void** socketContext,
                                MHD_ConnectionNotificationCode event);

    MHD_Result firstCall(MHD_Connection* connection, Exchange& exchange, const char* version);
    MHD_Result answer(MHD_Connection* connection, Exchange& exchange);
    // Hands the countdown to the store, and suspends the connection until it is committed.
    enum class Stored { already, later, never };
    Stored store(MHD_Connection* connection, Exchange& exchange, StoreThenAnswer storing);
    MHD_Result send(MHD_Connection* connection, Exchange& exchange, const Answer& answer);
    static ConnectionGuard::Connection& guarded(MHD_Connection* connection);

    const ServerSettings& settings_;
    const RouteTable& routes_;
    CountdownStore& store_;
    ConnectionGuard guard_;
    TrustedAddresses trusted_;
    RepeatLimitedLog readFailures_{"cannot read countdowns"};

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopRequested_ = false;
    Clock::time_point stopRequestedAt_;
    // Set once the engine stops listening: every answer closes its connection.
    std::atomic<bool> closing_ = false;
    const std::shared_ptr<Suspensions> suspensions_ = std::make_shared<Suspensions>();

    // For the idle limit and the stop: open connections, and when the last one opened or closed.
    std::atomic<int> openConnections_ = 0;
    std::atomic<Clock::rep> lastConnectionChange_ = Clock::now().time_since_epoch().count();
    bool endedIdle_ = false;
};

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

ConnectionGuard::Connection& Engine::Impl::guarded(MHD_Connection* connection) {
    return *static_cast<ConnectionGuard::Connection*>(
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT)->socket_context);
}

void Engine::Impl::connectionEvent(void* engine, MHD_Connection* connection, void** socketContext,
                                   MHD_ConnectionNotificationCode event) {
    auto& self = *static_cast<Impl*>(engine);
    const int open = self.openConnections_ += event == MHD_CONNECTION_NOTIFY_STARTED ? 1 : -1;
    if (event == MHD_CONNECTION_NOTIFY_STARTED) {
        ServiceMetrics::instance().connectionOpened();
    } else {
        ServiceMetrics::instance().connectionClosed();
    }
    self.lastConnectionChange_ = Clock::now().time_since_epoch().count();
    if (open == 0 && self.closing_) {
        self.changed_.notify_all(); // the last one: the stop need not wait any longer
    }
    if (event == MHD_CONNECTION_NOTIFY_STARTED) {
        const int socket =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)->connect_fd;
        const sockaddr* address =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)->client_addr;
        // On loopback, all local clients share one address, but not one account: another
        // account's connections are limited as an address of their own would be, and go first
        // when the service is full.
        const std::optional<uid_t> owner = loopbackPeerOwner(socket, address);
        if (owner && *owner != ::geteuid()) {
            *socketContext =
                self.guard_.opened(socket, "uid " + std::to_string(*owner), false, true);
        } else {
            *socketContext = self.guard_.opened(socket, clientAddressKey(connection),
                                                self.trusted_.contains(address));
        }
    } else if (*socketContext) {
        self.guard_.closed(static_cast<ConnectionGuard::Connection*>(*socketContext));
        *socketContext = nullptr;
    }
}

void* Engine::Impl::requestStarted(void*, const char* uri, MHD_Connection* connection) {
    ConnectionGuard::requestBegan(guarded(connection));
    auto* exchange = new Exchange;
    const std::string_view target(uri);
    exchange->path = target.substr(0, target.find('?')); // a query is never logged
    return exchange;
}

void Engine::Impl::requestEnded(void* engine, MHD_Connection* connection, void** requestContext,
                                MHD_RequestTerminationCode why) {
    auto& self = *static_cast<Impl*>(engine);
    const std::unique_ptr<Exchange> exchange(static_cast<Exchange*>(*requestContext));
    *requestContext = nullptr;
    const MHD_ConnectionInfo* socket =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    // Gone already when the engine shuts down.
    auto* guardedConnection =
        socket ? static_cast<ConnectionGuard::Connection*>(socket->socket_context) : nullptr;
    if (guardedConnection) {
        ConnectionGuard::answered(*guardedConnection);
    }
    if (exchange) {
        const bool timedOut = why == MHD_REQUEST_TERMINATED_TIMEOUT_REACHED ||
                              (guardedConnection && guardedConnection->timedOut());
        const std::string path = self.routes_.loggedPath(exchange->path);
        const AccessRecord record{std::chrono::system_clock::now(),
                                  exchange->method,
                                  path,
                                  loggedStatus(connection, exchange->status, timedOut),
                                  Clock::now() - exchange->started,
                                  exchange->requestId};
        self.settings_.accessLog(
            accessLogLine(record, self.settings_.accessLogFormat, self.settings_.accessLogTimes));
        ServiceMetrics::instance().requestEnded(
            self.routes_.routeIndex(exchange->path).value_or(ServiceMetrics::unmatchedRoute),
            record.status, record.duration);
    }
}

MHD_Result Engine::Impl::handle(void* engine, MHD_Connection* connection, const char* url,
                                const char* method, const char* version, const char* uploadData,
                                std::size_t* uploadSize, void** requestContext) {
    auto& self = *static_cast<Impl*>(engine);
    if (!*requestContext) {
        *requestContext = requestStarted(engine, url, connection);
    }
    Exchange& exchange = *static_cast<Exchange*>(*requestContext);
    if (!exchange.headersSeen) {
        exchange.headersSeen = true;
        exchange.method = method;
        exchange.path = url;
        return self.firstCall(connection, exchange, version);
    }
    if (*uploadSize > 0) {
        const std::size_t room = self.settings_.maxBodyBytes - exchange.body.size();
        if (*uploadSize > room) {
            exchange.bodyTooLarge = true; // the rest is read and dropped; the deadline bounds it
        } else {
            exchange.body.append(uploadData, *uploadSize);
        }
        *uploadSize = 0;
        return MHD_YES;
    }
    if (exchange.storing) { // resumed
        if (exchange.storing->state != StoreWait::State::done) {
            return MHD_NO; // given up at the stop deadline
        }
        return self.send(connection, exchange, exchange.answerStored(exchange.storing->stored));
    }
    ConnectionGuard::requestArrived(guarded(connection));
    try {
        return self.answer(connection, exchange);
    } catch (const StoreError& error) {
        self.readFailures_.report(error.what());
        ServiceMetrics::instance().storeFailed(faultName(error.fault()));
        return self.send(connection, exchange, storeFailure(error.fault()));
    } catch (const std::exception& error) {
        std::cerr << "nortavel-service: " << error.what() << '\n';
        return self.send(connection, exchange, refusal(500, "Internal server error"));
    }
}

MHD_Result Engine::Impl::firstCall(MHD_Connection* connection, Exchange& exchange,
                                   const char* version) {
    exchange.requestId = requestIdOf(connection, guarded(connection).trusted());
    const HeaderFields fields = headerFields(connection);
    if (const auto fault = headFault(fields, version)) {
        ServiceMetrics::instance().requestRefused("malformed");
        Answer refused = refusal(fault->status, fault->message);
        refused.close = true;
        return send(connection, exchange, refused);
    }
    if (guarded(connection).overLimit()) {
        ServiceMetrics::instance().requestRefused("busy");
        Answer busy = refusal(503, "The service is busy; try again later");
        busy.headers.emplace_back("Retry-After", "1");
        busy.close = true;
        return send(connection, exchange, busy);
    }
    // A body announced too large is refused before it is read.
    if (announcesMoreThan(fields, settings_.maxBodyBytes)) {
        return send(connection, exchange, bodyTooLarge());
    }
    return MHD_YES;
}

MHD_Result Engine::Impl::answer(MHD_Connection* connection, Exchange& exchange) {
    const RouteTable::Lookup found = routes_.find(exchange.path, exchange.method);
    if (!found.route) {
        if (found.allowed.empty()) {
            return send(connection, exchange, refusal(404, "Not found"));
        }
        Answer notAllowed = refusal(405, "Method not allowed");
        notAllowed.headers.emplace_back("Allow", found.allowed);
        return send(connection, exchange, notAllowed);
    }
    if (exchange.bodyTooLarge) {
        return send(connection, exchange, bodyTooLarge());
    }
    const Request request{
        exchange.method, exchange.path, found.id, exchange.body,
        [connection](std::string_view name) { return headerValue(connection, name); }};
    Reply reply = found.route->handler(request);
    if (const Answer* now = std::get_if<Answer>(&reply)) {
        return send(connection, exchange, *now);
    }
    switch (store(connection, exchange, std::get<StoreThenAnswer>(std::move(reply)))) {
    case Stored::later:
        return MHD_YES; // answered when the store resumes the connection
    case Stored::never:
        return MHD_NO; // the engine is stopping its daemon: the connection closes
    case Stored::already:
        break;
    }
    return send(connection, exchange, exchange.answerStored(exchange.storing->stored));
}

Engine::Impl::Stored Engine::Impl::store(MHD_Connection* connection, Exchange& exchange,
                                         StoreThenAnswer storing) {
    using State = StoreWait::State;
    exchange.answerStored = std::move(storing.answer);
    auto wait = std::make_shared<StoreWait>();
    wait->connection = connection;
    exchange.storing = wait;
    store_.add(std::move(storing.countdown), [suspensions = suspensions_, wait](AddResult result) {
        const std::lock_guard lock(suspensions->mutex);
        wait->stored = std::move(result);
        if (wait->state.exchange(State::done) == State::suspended) {
            suspensions->suspended.erase(wait.get());
            MHD_resume_connection(wait->connection);
        }
    });
    // Suspended, the connection costs its thread nothing while the writer commits; the handler is
    // called again once it resumes. The commit may have been quick: then the answer goes out now.
    const std::lock_guard lock(suspensions_->mutex);
    if (wait->state == State::done) {
        return Stored::already;
    }
    if (suspensions_->closed) {
        wait->state = State::abandoned;
        return Stored::never;
    }
    MHD_suspend_connection(connection);
    wait->state = State::suspended;
    suspensions_->suspended.insert(wait.get());
    return Stored::later;
}

MHD_Result Engine::Impl::send(MHD_Connection* connection, Exchange& exchange,
                              const Answer& answer) {
    exchange.status = answer.status;
    if (closing_ && !answer.close) {
        Answer last = answer;
        last.close = true; // the client must not send another request on this connection
        return sendAnswer(connection, last, exchange.requestId) ? MHD_YES : MHD_NO;
    }
    return sendAnswer(connection, answer, exchange.requestId) ? MHD_YES : MHD_NO;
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
