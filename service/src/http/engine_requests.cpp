/*
 * Carries each request through libmicrohttpd's callbacks, from the connection's opening to the
 * access-log line. connectionEvent() ties a guard record to the connection; requestStarted()
 * allocates the Exchange that handle() fills over its calls and requestEnded() logs and frees.
 * handle() checks the head, collects the body, then lets the route answer. A countdown to be
 * stored may suspend the connection, and the store's callback resumes it into handle(). The mutex
 * in Suspensions settles the race between that callback, the suspending thread and a stopping
 * engine.
 */
#include "http/engine_impl.h"

#include "core/random_token.h"
#include "core/service_metrics.h"
#include "http/access_log.h"
#include "http/connection_info.h"
#include "http/health_route.h"
#include "http/peer_owner.h"
#include "http/request_framing.h"
#include "wire/countdown_api.h"

#include <microhttpd.h>

#include <unistd.h>

#include <iostream>

namespace service {
namespace {

// The request ID a trusted proxy sent, so that its log and ours name the request alike; else a
// new one.
std::string requestIdOf(MHD_Connection* connection, bool fromTrustedProxy) {
    if (fromTrustedProxy) {
        // An empty ID, one over 200 characters, or one with a character outside this set, such as
        // a space or a line break, is dropped in favour of a new one.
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

// Dereferenced without a check, because connectionEvent() sets the record when the connection
// opens. requestEnded() can run after the record has gone, so it does its own lookup.
ConnectionGuard::Connection& Engine::Impl::guarded(MHD_Connection* connection) {
    return *static_cast<ConnectionGuard::Connection*>(
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT)->socket_context);
}

void Engine::Impl::connectionEvent(void* engine, MHD_Connection* connection, void** socketContext,
                                   MHD_ConnectionNotificationCode event) {
    auto& self = *static_cast<Impl*>(engine);
    // The count comes from the atomic update itself, so when several pool threads close
    // connections, only the one that reaches 0 sees it.
    const int open = self.openConnections_ += event == MHD_CONNECTION_NOTIFY_STARTED ? 1 : -1;
    if (event == MHD_CONNECTION_NOTIFY_STARTED) {
        ServiceMetrics::instance().connectionOpened();
    } else {
        ServiceMetrics::instance().connectionClosed();
    }
    // While no connection is open, waitForStop() measures the idle time from this moment.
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
        // A key such as "uid 1001" gathers an account's connections under one count. At 5 to 14
        // bytes it cannot equal an IPv4 key of 4 bytes or an IPv6 key of 16.
        if (owner && *owner != ::geteuid()) {
            *socketContext =
                self.guard_.opened(socket, "uid " + std::to_string(*owner), false, true);
        } else {
            *socketContext = self.guard_.opened(socket, clientAddressKey(connection),
                                                self.trusted_.contains(address));
        }
    } else if (*socketContext) {
        // closed() ends the record's life, so the slot is cleared to leave no dangling pointer.
        self.guard_.closed(static_cast<ConnectionGuard::Connection*>(*socketContext));
        *socketContext = nullptr;
    }
}

void* Engine::Impl::requestStarted(void*, const char* uri, MHD_Connection* connection) {
    ConnectionGuard::requestBegan(guarded(connection));
    // The library keeps this as the request's context; requestEnded() takes it back and deletes
    // it.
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
        // Either the library's own timeout or the guard's closing of the connection counts as the
        // deadline running out.
        const bool timedOut = why == MHD_REQUEST_TERMINATED_TIMEOUT_REACHED ||
                              (guardedConnection && guardedConnection->timedOut());
        const std::string path = self.routes_.loggedPath(exchange->path);
        const AccessRecord record{std::chrono::system_clock::now(),
                                  exchange->method,
                                  path,
                                  loggedStatus(connection, exchange->status, timedOut),
                                  Clock::now() - exchange->started,
                                  exchange->requestId,
                                  exchange->key};
        self.settings_.accessLog(
            accessLogLine(record, self.settings_.accessLogFormat, self.settings_.accessLogTimes));
        // Status and duration come from the record, so that metrics and log agree.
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
        // The first call brings only the head; a request that never gets this far is logged with
        // the method "-".
        exchange.headersSeen = true;
        exchange.method = method;
        exchange.path = url;
        return self.firstCall(connection, exchange, version);
    }
    if (*uploadSize > 0) {
        // The held body never exceeds the limit, so this cannot wrap below zero. With a limit of
        // 100 and 80 bytes held, a piece of 30 exceeds the room of 20 and is dropped whole.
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
        // The callback writes `stored` before it sets done, so once done is seen here the result
        // is complete and can be read without the mutex.
        if (exchange.storing->state != StoreWait::State::done) {
            return MHD_NO; // given up at the stop deadline
        }
        return self.send(connection, exchange, exchange.answerStored(exchange.storing->stored));
    }
    // The deadline runs on until the body is complete, so a slow body counts against it.
    ConnectionGuard::requestArrived(guarded(connection));
    try {
        // The caller is a C library, so a route's exceptions become answers here. The text of an
        // unexpected one goes to stderr, and the client gets only a plain 500.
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
    // Comes first, so that the refusals below carry the ID too.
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
        constexpr std::string_view busyText = "The service is busy; try again later";
        // The health path gets its own form of the busy answer instead of the plain refusal.
        if (exchange.path == wire::healthPath) {
            return send(connection, exchange, busyHealthCheck(busyText));
        }
        Answer busy = refusal(503, busyText);
        busy.headers.emplace_back("Retry-After", "1");
        busy.close = true;
        return send(connection, exchange, busy);
    }
    // A body announced too large is refused before it is read.
    if (announcesMoreThan(fields, settings_.maxBodyBytes)) {
        return send(connection, exchange, bodyTooLarge());
    }
    // With no answer queued, the library goes on to read the body and calls handle() again.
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
    // Reached by bodies whose size was not announced, such as chunked ones; handle() has dropped
    // the excess.
    if (exchange.bodyTooLarge) {
        return send(connection, exchange, bodyTooLarge());
    }
    // The request draws on the exchange and the connection, so a deferred answer must not hold on
    // to it. Through the last pointer the handler sets the key's name for the access log.
    const Request request{
        exchange.method,
        exchange.path,
        found.id,
        exchange.body,
        [connection](std::string_view name) { return headerValue(connection, name); },
        &exchange.key};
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
    // Captures neither the engine nor the exchange, since it may run after both are gone; the
    // shared pointers keep alive what it touches.
    store_.add(std::move(storing.countdown), [suspensions = suspensions_, wait](AddResult result) {
        const std::lock_guard lock(suspensions->mutex);
        wait->stored = std::move(result);
        // Only a suspended connection is resumed. If the old state was waiting, store() has yet to
        // take the mutex and will find done; if it was abandoned, the connection has been given up
        // already.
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
    // Suspending and recording happen under one lock, so neither the callback nor
    // closeSuspensions() can come in between.
    MHD_suspend_connection(connection);
    wait->state = State::suspended;
    suspensions_->suspended.insert(wait.get());
    return Stored::later;
}

MHD_Result Engine::Impl::send(MHD_Connection* connection, Exchange& exchange,
                              const Answer& answer) {
    // Noted before sending, so that the log has this status even if sending fails.
    exchange.status = answer.status;
    if (closing_ && !answer.close) {
        Answer last = answer;
        last.close = true; // the client must not send another request on this connection
        return sendAnswer(connection, last, exchange.requestId) ? MHD_YES : MHD_NO;
    }
    return sendAnswer(connection, answer, exchange.requestId) ? MHD_YES : MHD_NO;
}

} // namespace service
