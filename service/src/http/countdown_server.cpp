/*
 * Assembles the HTTP service: a route table whose handlers refer to the server's settings, store,
 * key check, store health and stop flag, and an engine that serves it. A socket must be bound or
 * adopted before run(), which otherwise returns at once. stop() raises the flag that the readiness
 * route reads and passes the stop on to the engine.
 */
#include "http/countdown_server.h"

#include "config/service_options.h"
#include "core/service_metrics.h"
#include "http/calendar_route.h"
#include "http/create_route.h"
#include "http/health_route.h"
#include "http/page_route.h"
#include "wire/countdown_api.h"

namespace service {
namespace {

RouteTable countdownRoutes(const ServerSettings& settings, CountdownStore& store, KeyCheck& keys,
                           StoreHealth& health, const std::atomic<bool>& stopping) {
    // The handlers capture by reference, so whatever is passed in must outlive the table.
    return RouteTable({
        {wire::createPath,
         {"POST"},
         [&settings, &keys](const Request& request) {
             return createCountdown(request, settings, keys);
         }},
        {pagePathPattern,
         {"GET", "HEAD"},
         [&store, &settings](const Request& request) -> Reply {
             return countdownPage(request, store, settings);
         }},
        {downloadPathPattern,
         {"GET", "HEAD"},
         [&store, &settings](const Request& request) -> Reply {
             return countdownPage(request, store, settings, PageForm::download);
         }},
        {calendarPathPattern,
         {"GET", "HEAD"},
         [&store, &settings](const Request& request) -> Reply {
             return countdownCalendar(request, store, settings);
         }},
        {wire::healthPath,
         {"GET", "HEAD"},
         [&health](const Request&) -> Reply { return healthCheck(health.reachable()); }},
        {livenessPath, {"GET", "HEAD"}, [](const Request&) -> Reply { return liveness(); }},
        {readinessPath,
         {"GET", "HEAD"},
         [&health, &stopping](const Request&) -> Reply {
             return readiness(health.reachable(), stopping);
         }},
    });
}

} // namespace

// Members are built in the header's order: settings_, storeHealth_, keys_ and stopping_ come
// before routes_, which refers to them, and routes_ before engine_.
CountdownServer::CountdownServer(ServerSettings settings, CountdownStore& store)
    : settings_(std::move(settings))
    , storeHealth_(store)
    , keys_(settings_, store.keys())
    , routes_(countdownRoutes(settings_, store, keys_, storeHealth_, stopping_))
    , engine_(settings_, routes_, store) {
    ServiceMetrics::instance().nameRoutes(routes_.paths());
}

CountdownServer::~CountdownServer() = default;

int CountdownServer::bind(const std::string& address, int port) {
    return listenOn(ListeningSocket::bind(address, port, "--port or " + std::string(portVariable)));
}

int CountdownServer::adopt(int listeningSocket) {
    return listenOn(ListeningSocket::adopt(listeningSocket));
}

int CountdownServer::listenOn(ListeningSocket socket) {
    // A default public URL needs the socket's own address, so it is filled in only here. The route
    // handlers see it because they refer to settings_ and hold no copy.
    if (settings_.publicUrl.empty()) {
        settings_.publicUrl = "http://" + socket.urlAuthority();
    }
    socket_.emplace(std::move(socket));
    return socket_->port();
}

void CountdownServer::run() {
    if (socket_) {
        engine_.run(*socket_);
    }
}

void CountdownServer::stop() {
    // Raised first, so that /readyz already sees it when the engine wakes.
    stopping_ = true;
    engine_.stop();
}

bool CountdownServer::endedIdle() const {
    return engine_.endedIdle();
}

} // namespace service
