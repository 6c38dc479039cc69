#pragma once

#include "http/engine.h"

#include "config/trusted_addresses.h"
#include "core/repeat_limited_log.h"
#include "core/service_metrics.h"
#include "http/connection_guard.h"

#include <microhttpd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

namespace service {

// What the engine's two halves share: engine.cpp runs and stops it, engine_requests.cpp takes each
// request through it.
namespace engine {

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
    std::string key;       // the key's name in the access log; empty: none
    int status = 0;
};

} // namespace engine

// Each request runs in the handler in up to four calls: once its headers are in, once per piece
// of body, once when the body is complete (where its route answers it), and, for a countdown
// being stored, once more when the store has committed it.
class Engine::Impl {
    using Clock = engine::Clock;
    using Exchange = engine::Exchange;
    using Suspensions = engine::Suspensions;
    using StoreWait = engine::StoreWait;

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

} // namespace service
