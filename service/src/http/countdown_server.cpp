#include "http/countdown_server.h"

#include "config/trusted_addresses.h"
#include "core/keys_match.h"
#include "core/random_token.h"
#include "core/repeat_limited_log.h"
#include "core/wall_clock.h"
#include "http/access_log.h"
#include "http/batched_line_writer.h"
#include "http/connection_guard.h"
#include "http/countdown_form.h"
#include "http/form_content_type.h"
#include "http/form_decoding.h"
#include "http/json_error.h"
#include "http/open_files.h"
#include "http/request_framing.h"
#include "http/routes.h"
#include "page/countdown_page.h"
#include "wire/countdown_api.h"

#include <microhttpd.h>

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace service {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* jsonType = "application/json; charset=utf-8";
constexpr const char* textType = "text/plain; charset=utf-8";

struct Answer {
    int status = 200;
    std::string body;
    std::string type;
    std::vector<std::pair<const char*, std::string>> headers;
    bool close = false; // the connection ends after this answer
};

Answer refusal(int status, std::string_view message) {
    return {status, jsonErrorBody(message), jsonType, {}, false};
}

// What the client hears when the store failed: whether and when trying again may help.
Answer storeFailure(StoreFault fault) {
    if (fault == StoreFault::unavailable) {
        Answer later = refusal(503, "The countdown store is unavailable; try again later");
        later.headers.emplace_back("Retry-After", "5");
        return later;
    }
    if (fault == StoreFault::full) {
        return refusal(507, "The countdown store is out of space");
    }
    return refusal(500, "Internal server error");
}

// One request and its answer, from its request line to the answer's last byte.
struct Exchange {
    Clock::time_point started = Clock::now();
    std::string method = "-";
    std::string path;
    bool headersSeen = false;
    std::string body;
    bool bodyTooLarge = false;
    // A countdown being stored: `stored` holds the new id, or why there is none, once `storing`
    // is done.
    enum class Storing { no, waiting, suspended, done };
    std::atomic<Storing> storing{Storing::no};
    AddResult stored;
    bool suspended = false; // the handler's own note that it suspended the connection
    int status = 0;
};

std::string urlHost(const std::string& address) {
    return address.find(':') == std::string::npos ? address : "[" + address + "]";
}

std::string addressKey(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return std::string(reinterpret_cast<const char*>(&v4->sin_addr), sizeof v4->sin_addr);
    }
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        return std::string(reinterpret_cast<const char*>(&v6->sin6_addr), sizeof v6->sin6_addr);
    }
    return {};
}

HeaderFields headerFields(MHD_Connection* connection) {
    HeaderFields fields;
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void* list, MHD_ValueKind, const char* name, const char* value) {
            static_cast<HeaderFields*>(list)->emplace_back(name, value ? value : "");
            return MHD_YES;
        },
        &fields);
    return fields;
}

// The status of the answer that went out; for a request that got none, nginx's convention: 408
// when its deadline ran out, else 499 (the client went away first).
int loggedStatus(MHD_Connection* connection, const Exchange& exchange,
                 const ConnectionGuard::Connection* guarded, MHD_RequestTerminationCode why) {
    if (exchange.status != 0) {
        return exchange.status;
    }
    // Answers the engine gives itself, such as those to a malformed request.
    if (const MHD_ConnectionInfo* queued =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_HTTP_STATUS)) {
        return static_cast<int>(queued->http_status);
    }
    const bool timedOut = why == MHD_REQUEST_TERMINATED_TIMEOUT_REACHED ||
                          (guarded != nullptr && guarded->timedOut());
    return timedOut ? 408 : 499;
}

} // namespace

// libmicrohttpd and its callbacks. Each request runs in the handler in up to four calls: once its
// headers are in, once per piece of body, once when the body is complete (where it is answered),
// and, for a countdown being stored, once more when the store has committed it.
class CountdownServer::Engine {
public:
    Engine(const ServerSettings& settings, CountdownStore& store)
        : settings_(settings)
        , store_(store)
        , guard_({settings.maxConnections, settings.maxConnectionsPerAddress,
                  std::chrono::seconds(settings.requestTimeoutSeconds)})
        , trusted_(settings.trustedProxies) {}

    ~Engine() {
        if (listenSocket_ >= 0) {
            ::close(listenSocket_);
        }
    }

    int bind(const std::string& address, int port);
    // The socket's address and port.
    std::pair<std::string, int> adopt(int listeningSocket);
    void run();
    void stop();
    bool endedIdle() const { return endedIdle_; }

private:
    // Waits until stop() or, with an idle limit, until no connection was open for that long.
    void waitForStop(std::unique_lock<std::mutex>& lock);

    static MHD_Result handle(void* engine, MHD_Connection* connection, const char* url,
                             const char* method, const char* version, const char* uploadData,
                             std::size_t* uploadSize, void** requestContext);
    static void* requestStarted(void* engine, const char* uri, MHD_Connection* connection);
    static void requestEnded(void* engine, MHD_Connection* connection, void** requestContext,
                             MHD_RequestTerminationCode why);
    static void connectionEvent(void* engine, MHD_Connection* connection, void** socketContext,
                                MHD_ConnectionNotificationCode event);

    MHD_Result firstCall(MHD_Connection* connection, Exchange& exchange);
    Answer answer(MHD_Connection* connection, Exchange& exchange, Route route);
    Answer create(MHD_Connection* connection, Exchange& exchange);
    Answer page(std::string_view path);
    // Hands the countdown to the store; true when it is committed already, false when the
    // connection is suspended until it is.
    bool store(MHD_Connection* connection, Exchange& exchange, Countdown countdown);
    void resume(MHD_Connection* connection);
    Answer created(const Exchange& exchange);
    MHD_Result send(MHD_Connection* connection, Exchange& exchange, const Answer& answer);
    static ConnectionGuard::Connection& guarded(MHD_Connection* connection);

    const ServerSettings& settings_;
    CountdownStore& store_;
    ConnectionGuard guard_;
    TrustedAddresses trusted_;
    RepeatLimitedLog readFailures_{"cannot read countdowns"};
    int listenSocket_ = -1;
    bool ipv6_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopRequested_ = false;
    int suspended_ = 0; // connections suspended while the store commits

    // For the idle limit: open connections, and when the last one opened or closed.
    std::atomic<int> openConnections_ = 0;
    std::atomic<std::chrono::steady_clock::rep> lastConnectionChange_ =
        std::chrono::steady_clock::now().time_since_epoch().count();
    bool endedIdle_ = false;
};

std::pair<std::string, int> CountdownServer::Engine::adopt(int listeningSocket) {
    raiseOpenFileLimit();
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(listeningSocket, reinterpret_cast<sockaddr*>(&bound), &length) != 0 ||
        (bound.ss_family != AF_INET && bound.ss_family != AF_INET6)) {
        throw std::runtime_error("the listening socket handed over is not a TCP/IP socket");
    }
    char host[NI_MAXHOST] = {};
    char port[NI_MAXSERV] = {};
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&bound), length, host, sizeof host, port,
                      sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        throw std::runtime_error("the listening socket handed over has no address");
    }
    listenSocket_ = listeningSocket;
    ipv6_ = bound.ss_family == AF_INET6;
    return {host, std::stoi(port)};
}

void CountdownServer::Engine::waitForStop(std::unique_lock<std::mutex>& lock) {
    if (settings_.idleExitSeconds <= 0) {
        changed_.wait(lock, [this] { return stopRequested_; });
        return;
    }
    using Clock = std::chrono::steady_clock;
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

int CountdownServer::Engine::bind(const std::string& address, int port) {
    raiseOpenFileLimit();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string portText = std::to_string(port);
    if (::getaddrinfo(address.c_str(), portText.c_str(), &hints, &found) != 0 || !found) {
        throw std::runtime_error("cannot listen on " + address + ": not a numeric address");
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
    const int socket =
        ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (socket < 0 || ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(socket, found->ai_addr, found->ai_addrlen) != 0 ||
        ::listen(socket, SOMAXCONN) != 0) {
        if (socket >= 0) {
            ::close(socket);
        }
        throw std::runtime_error("cannot listen on " + address + " port " + portText);
    }
    listenSocket_ = socket;
    ipv6_ = found->ai_family == AF_INET6;
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length);
    return ntohs(ipv6_ ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

void CountdownServer::Engine::run() {
    {
        const std::lock_guard lock(mutex_);
        if (stopRequested_ || listenSocket_ < 0) {
            return;
        }
    }
    // Past our own limits, connections are still taken so that they can be told 503 or make an
    // idle one give way; only twice as many again are refused outright by the engine. The limit
    // per address is the guard's alone, which exempts trusted addresses.
    const auto hardLimit = static_cast<unsigned>(
        std::clamp(2 * settings_.maxConnections, 16, std::max(16, openFileLimit() - 64)));
    unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
    if (ipv6_) {
        flags |= MHD_USE_IPv6;
    }
    MHD_Daemon* daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &Engine::handle, this,                     //
        MHD_OPTION_LISTEN_SOCKET, listenSocket_,                               //
        MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(settings_.threads), //
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(settings_.requestTimeoutSeconds),
        MHD_OPTION_CONNECTION_LIMIT, hardLimit,                       //
        MHD_OPTION_URI_LOG_CALLBACK, &Engine::requestStarted, this,   //
        MHD_OPTION_NOTIFY_COMPLETED, &Engine::requestEnded, this,     //
        MHD_OPTION_NOTIFY_CONNECTION, &Engine::connectionEvent, this, //
        MHD_OPTION_END);
    if (!daemon) {
        throw std::runtime_error("cannot start the HTTP engine");
    }
    std::unique_lock lock(mutex_);
    waitForStop(lock);
    MHD_quiesce_daemon(daemon); // no new connections; the listening socket stays ours
    if (endedIdle_) {
        // A connection taken just before the engine stopped taking them is still answered.
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::seconds(settings_.requestTimeoutSeconds + 1);
        while (openConnections_.load() > 0 && std::chrono::steady_clock::now() < deadline) {
            changed_.wait_for(lock, std::chrono::milliseconds(20));
        }
    }
    // The engine must not stop with a connection suspended: wait for the store's answers.
    changed_.wait(lock, [this] { return suspended_ == 0; });
    lock.unlock();
    MHD_stop_daemon(daemon);
}

void CountdownServer::Engine::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    changed_.notify_all();
}

ConnectionGuard::Connection& CountdownServer::Engine::guarded(MHD_Connection* connection) {
    return *static_cast<ConnectionGuard::Connection*>(
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT)->socket_context);
}

void CountdownServer::Engine::connectionEvent(void* engine, MHD_Connection* connection,
                                              void** socketContext,
                                              MHD_ConnectionNotificationCode event) {
    auto& self = *static_cast<Engine*>(engine);
    self.openConnections_ += event == MHD_CONNECTION_NOTIFY_STARTED ? 1 : -1;
    self.lastConnectionChange_ = std::chrono::steady_clock::now().time_since_epoch().count();
    if (event == MHD_CONNECTION_NOTIFY_STARTED) {
        const int socket =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)->connect_fd;
        const sockaddr* address =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)->client_addr;
        *socketContext =
            self.guard_.opened(socket, addressKey(address), self.trusted_.contains(address));
    } else if (*socketContext) {
        self.guard_.closed(static_cast<ConnectionGuard::Connection*>(*socketContext));
        *socketContext = nullptr;
    }
}

void* CountdownServer::Engine::requestStarted(void*, const char* uri, MHD_Connection* connection) {
    ConnectionGuard::requestBegan(guarded(connection));
    auto* exchange = new Exchange;
    const std::string_view target(uri);
    exchange->path = target.substr(0, target.find('?')); // a query is never logged
    return exchange;
}

void CountdownServer::Engine::requestEnded(void* engine, MHD_Connection* connection,
                                           void** requestContext, MHD_RequestTerminationCode why) {
    auto& self = *static_cast<Engine*>(engine);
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
        self.settings_.accessLog(
            accessLogLine(exchange->method, loggedPath(exchange->path),
                          loggedStatus(connection, *exchange, guardedConnection, why),
                          Clock::now() - exchange->started));
    }
}

MHD_Result CountdownServer::Engine::handle(void* engine, MHD_Connection* connection,
                                           const char* url, const char* method, const char*,
                                           const char* uploadData, std::size_t* uploadSize,
                                           void** requestContext) {
    auto& self = *static_cast<Engine*>(engine);
    if (!*requestContext) {
        *requestContext = requestStarted(engine, url, connection);
    }
    Exchange& exchange = *static_cast<Exchange*>(*requestContext);
    if (!exchange.headersSeen) {
        exchange.headersSeen = true;
        exchange.method = method;
        exchange.path = url;
        return self.firstCall(connection, exchange);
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
    if (exchange.storing == Exchange::Storing::done) {
        return self.send(connection, exchange, self.created(exchange));
    }
    ConnectionGuard::requestArrived(guarded(connection));
    const Route route = routeOf(exchange.path);
    try {
        Answer reply = self.answer(connection, exchange, route);
        if (exchange.suspended) {
            return MHD_YES; // answered when the store resumes the connection
        }
        return self.send(connection, exchange, reply);
    } catch (const StoreError& error) {
        self.readFailures_.report(error.what());
        return self.send(connection, exchange, storeFailure(error.fault()));
    } catch (const std::exception& error) {
        std::cerr << "nortavel-service: " << error.what() << '\n';
        return self.send(connection, exchange, refusal(500, "Internal server error"));
    }
}

MHD_Result CountdownServer::Engine::firstCall(MHD_Connection* connection, Exchange& exchange) {
    if (const auto fault = ambiguousFraming(headerFields(connection))) {
        Answer refused = refusal(400, *fault);
        refused.close = true;
        return send(connection, exchange, refused);
    }
    if (guarded(connection).overLimit()) {
        Answer busy = refusal(503, "The service is busy; try again later");
        busy.headers.emplace_back("Retry-After", "1");
        busy.close = true;
        return send(connection, exchange, busy);
    }
    // A body announced too large is refused before it is read.
    if (const char* length =
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length")) {
        const std::string_view text(length);
        std::size_t declared = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), declared);
        if (error == std::errc::result_out_of_range ||
            (error == std::errc{} && declared > settings_.maxBodyBytes)) {
            Answer tooLarge = refusal(413, "Request body too large");
            tooLarge.close = true;
            return send(connection, exchange, tooLarge);
        }
    }
    return MHD_YES;
}

Answer CountdownServer::Engine::answer(MHD_Connection* connection, Exchange& exchange,
                                       Route route) {
    if (route == Route::none) {
        return refusal(404, "Not found");
    }
    if (!allows(route, exchange.method)) {
        Answer notAllowed = refusal(405, "Method not allowed");
        notAllowed.headers.emplace_back("Allow", allowedMethods(route));
        return notAllowed;
    }
    if (exchange.bodyTooLarge) {
        Answer tooLarge = refusal(413, "Request body too large");
        tooLarge.close = true;
        return tooLarge;
    }
    switch (route) {
    case Route::create:
        return create(connection, exchange);
    case Route::page:
        return page(exchange.path);
    default: {
        // While the store cannot be reached, a load balancer should send its requests elsewhere.
        Answer health{200,
                      R"({"service":")" + std::string(wire::serviceTag) +
                          R"(","version":")" NORTAVEL_VERSION R"("})",
                      "application/json",
                      {},
                      false};
        if (!store_.reachable()) {
            health.status = 503;
            health.headers.emplace_back("Retry-After", "5");
        }
        return health;
    }
    }
}

Answer CountdownServer::Engine::create(MHD_Connection* connection, Exchange& exchange) {
    const char* key = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                  std::string(wire::apiKeyHeader).c_str());
    if (!key) {
        return refusal(401, "Missing API key");
    }
    if (!keysMatch(key, settings_.apiKey)) {
        return refusal(401, "Wrong API key");
    }
    const char* type = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Type");
    if (!isUtf8FormBody(type ? type : "")) {
        return refusal(415, "The body must be application/x-www-form-urlencoded in UTF-8");
    }
    try {
        Countdown countdown = parseCountdownForm(exchange.body);
        // Whole seconds: a clock in nanoseconds cannot hold years past 2262.
        const auto now = std::chrono::floor<std::chrono::seconds>(settings_.now());
        if (isInThePast(countdown.moment, now)) {
            return refusal(400, "Date is in the past");
        }
        if (!store(connection, exchange, std::move(countdown))) {
            return {}; // suspended until the countdown is committed
        }
        return created(exchange);
    } catch (const BadRequest& error) {
        return refusal(400, error.what());
    }
}

bool CountdownServer::Engine::store(MHD_Connection* connection, Exchange& exchange,
                                    Countdown countdown) {
    using Storing = Exchange::Storing;
    exchange.storing = Storing::waiting;
    store_.add(std::move(countdown), [this, connection, &exchange](AddResult result) {
        exchange.stored = std::move(result);
        if (exchange.storing.exchange(Storing::done) == Storing::suspended) {
            resume(connection);
        }
    });
    // The commit may have been quick: then the answer goes out at once.
    if (exchange.storing == Storing::done) {
        return true;
    }
    // Suspended, the connection costs its thread nothing while the writer commits; the handler is
    // called again once it resumes.
    {
        const std::lock_guard lock(mutex_);
        ++suspended_;
    }
    exchange.suspended = true;
    MHD_suspend_connection(connection);
    Storing expected = Storing::waiting;
    if (!exchange.storing.compare_exchange_strong(expected, Storing::suspended)) {
        resume(connection); // committed in the meantime
    }
    return false;
}

void CountdownServer::Engine::resume(MHD_Connection* connection) {
    MHD_resume_connection(connection);
    bool lastWhileStopping = false;
    {
        const std::lock_guard lock(mutex_);
        lastWhileStopping = --suspended_ == 0 && stopRequested_;
    }
    // Only run() waits for this, and only once stopping.
    if (lastWhileStopping) {
        changed_.notify_all();
    }
}

Answer CountdownServer::Engine::created(const Exchange& exchange) {
    if (!exchange.stored.id) {
        return storeFailure(exchange.stored.fault);
    }
    return {200,
            settings_.publicUrl + std::string(pagePrefix) + *exchange.stored.id,
            textType,
            {},
            false};
}

Answer CountdownServer::Engine::page(std::string_view path) {
    const auto countdown = store_.find(path.substr(pagePrefix.size()));
    if (!countdown) {
        return {404, "No countdown has this address.\n", textType, {}, false};
    }
    const std::string nonce = randomToken();
    return {200,
            renderCountdownPage(*countdown, nonce),
            "text/html; charset=utf-8",
            {{"Content-Security-Policy", countdownPagePolicy(nonce)},
             {"X-Content-Type-Options", "nosniff"}},
            false};
}

MHD_Result CountdownServer::Engine::send(MHD_Connection* connection, Exchange& exchange,
                                         const Answer& answer) {
    MHD_Response* response = MHD_create_response_from_buffer(
        answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response) {
        return MHD_NO;
    }
    MHD_add_response_header(response, "Content-Type", answer.type.c_str());
    for (const auto& [name, value] : answer.headers) {
        MHD_add_response_header(response, name, value.c_str());
    }
    if (answer.close) {
        MHD_add_response_header(response, "Connection", "close");
    }
    exchange.status = answer.status;
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    MHD_destroy_response(response);
    return queued;
}

CountdownServer::CountdownServer(ServerSettings settings, CountdownStore& store)
    : settings_(std::move(settings))
    , store_(store)
    , engine_(std::make_unique<Engine>(settings_, store_)) {}

CountdownServer::~CountdownServer() = default;

int CountdownServer::bind(const std::string& address, int port) {
    const int boundPort = engine_->bind(address, port);
    if (settings_.publicUrl.empty()) {
        settings_.publicUrl = "http://" + urlHost(address) + ":" + std::to_string(boundPort);
    }
    return boundPort;
}

int CountdownServer::adopt(int listeningSocket) {
    const auto [address, port] = engine_->adopt(listeningSocket);
    if (settings_.publicUrl.empty()) {
        settings_.publicUrl = "http://" + urlHost(address) + ":" + std::to_string(port);
    }
    return port;
}

bool CountdownServer::endedIdle() const {
    return engine_->endedIdle();
}

void CountdownServer::run() {
    engine_->run();
}

void CountdownServer::stop() {
    engine_->stop();
}

} // namespace service
