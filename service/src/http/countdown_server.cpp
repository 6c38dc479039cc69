#include "http/countdown_server.h"

#include "http/calendar_route.h"
#include "http/create_route.h"
#include "http/health_route.h"
#include "http/page_route.h"
#include "wire/countdown_api.h"

namespace service {
namespace {

std::string urlHost(const std::string& address) {
    return address.find(':') == std::string::npos ? address : "[" + address + "]";
}

RouteTable countdownRoutes(const ServerSettings& settings, CountdownStore& store) {
    return RouteTable({
        {wire::createPath,
         {"POST"},
         [&settings](const Request& request) { return createCountdown(request, settings); }},
        {pagePathPattern,
         {"GET", "HEAD"},
         [&store, &settings](const Request& request) -> Reply {
             return countdownPage(request, store, settings.publicUrl);
         }},
        {downloadPathPattern,
         {"GET", "HEAD"},
         [&store, &settings](const Request& request) -> Reply {
             return countdownPage(request, store, settings.publicUrl, PageForm::download);
         }},
        {calendarPathPattern,
         {"GET", "HEAD"},
         [&store, &settings](const Request& request) -> Reply {
             return countdownCalendar(request, store, settings.publicUrl);
         }},
        {wire::healthPath,
         {"GET", "HEAD"},
         [&store](const Request&) -> Reply { return healthCheck(store); }},
    });
}

} // namespace

CountdownServer::CountdownServer(ServerSettings settings, CountdownStore& store)
    : settings_(std::move(settings))
    , routes_(countdownRoutes(settings_, store))
    , engine_(settings_, routes_, store) {}

CountdownServer::~CountdownServer() = default;

int CountdownServer::bind(const std::string& address, int port) {
    return listenOn(ListeningSocket::bind(address, port));
}

int CountdownServer::adopt(int listeningSocket) {
    return listenOn(ListeningSocket::adopt(listeningSocket));
}

int CountdownServer::listenOn(ListeningSocket socket) {
    if (settings_.publicUrl.empty()) {
        settings_.publicUrl =
            "http://" + urlHost(socket.address()) + ":" + std::to_string(socket.port());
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
    engine_.stop();
}

bool CountdownServer::endedIdle() const {
    return engine_.endedIdle();
}

} // namespace service
