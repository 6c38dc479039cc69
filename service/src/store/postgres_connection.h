#pragma once

#include "core/repeat_limited_log.h"
#include "store/countdown_store.h"
#include "store/postgres_hosts.h"
#include "store/store_fault.h"

#include <libpq-fe.h>

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace service {

struct PostgresResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using PostgresResult = std::unique_ptr<PGresult, PostgresResultDeleter>;

// Waits until `socket` is ready for `events`; false once the deadline has passed.
inline bool readyBefore(int socket, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{socket, events, 0};
        const int ready = left.count() > 0 ? ::poll(&entry, 1, static_cast<int>(left.count())) : 0;
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

// A libpq connection used asynchronously, so that every call has a deadline of its own. On a
// failure it throws a StoreError; when the server does not answer in time, the connection is
// dropped, and the next use opens a new one.
struct PostgresConnection {
    // `onOpen` runs on every connection that opens, before it is used. Nothing opens here: the
    // first use does.
    PostgresConnection(std::shared_ptr<PostgresHosts> hosts, StoreTimeouts timeouts,
                       std::function<void(PostgresConnection&)> onOpen = {})
        : hosts(std::move(hosts))
        , timeouts(timeouts)
        , onOpen(std::move(onOpen)) {}
    ~PostgresConnection() { drop(); }

    void drop() {
        PQfinish(handle); // takes null
        handle = nullptr;
    }

    bool broken() const { return !handle || PQstatus(handle) != CONNECTION_OK; }

    // Tries the hosts in turn, each within its own deadline (libpq applies connect_timeout only
    // when it blocks, and moves to its next host only when one fails).
    void open() {
        drop();
        std::string failures;
        const std::size_t first = hosts->answered;
        for (std::size_t i = 0; i < hosts->list.size() && !handle; ++i) {
            const std::size_t index = (first + i) % hosts->list.size();
            std::string failure;
            handle = connectTo(hosts->list[index], failure);
            if (handle) {
                hosts->answered = index;
                break;
            }
            failures += (failures.empty() ? "" : "; ") + failure;
        }
        if (!handle) {
            throw StoreError(StoreFault::unavailable, "PostgreSQL: cannot connect: " + failures);
        }
        // Notices ("relation already exists, skipping") are no news for the service's log.
        PQsetNoticeProcessor(
            handle, [](void*, const char*) {}, nullptr);
        PQsetnonblocking(handle, 1);
        if (onOpen) {
            try {
                onOpen(*this);
            } catch (...) {
                drop(); // so that the next use opens it again and runs it once more
                throw;
            }
        }
    }

    // The open connection to `host`, or null with why not in `failure`.
    static PGconn* connectTo(const PostgresHost& host, std::string& failure) {
        std::vector<const char*> keywords;
        std::vector<const char*> values;
        for (std::size_t i = 0; i < host.keywords.size(); ++i) {
            keywords.push_back(host.keywords[i].c_str());
            values.push_back(host.values[i].c_str());
        }
        keywords.push_back(nullptr);
        values.push_back(nullptr);
        const auto deadline = std::chrono::steady_clock::now() + host.deadline;
        PGconn* connection = PQconnectStartParams(keywords.data(), values.data(), 0);
        if (!connection) {
            failure = "out of memory";
            return nullptr;
        }
        PostgresPollingStatusType state = PGRES_POLLING_WRITING;
        while (PQstatus(connection) != CONNECTION_BAD && state != PGRES_POLLING_OK &&
               state != PGRES_POLLING_FAILED) {
            if (!readyBefore(PQsocket(connection),
                             state == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline)) {
                failure =
                    host.name + ": no answer within " +
                    std::to_string(
                        std::chrono::duration_cast<std::chrono::seconds>(host.deadline).count()) +
                    " s";
                PQfinish(connection);
                return nullptr;
            }
            state = PQconnectPoll(connection);
        }
        if (state != PGRES_POLLING_OK) {
            failure = oneLine(PQerrorMessage(connection));
            PQfinish(connection);
            return nullptr;
        }
        return connection;
    }

    void reopenIfBroken() {
        if (broken()) {
            open();
        }
    }

    // Waits until the socket is ready for `events`; past the deadline, drops the connection and
    // throws.
    void waitFor(short events, std::chrono::steady_clock::time_point deadline) {
        if (readyBefore(PQsocket(handle), events, deadline)) {
            return;
        }
        drop();
        throw StoreError(
            StoreFault::unavailable,
            "PostgreSQL: no answer to a query within " +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::seconds>(timeouts.call).count()) +
                " s; connection dropped");
    }

    // Runs `sql` with text parameters, except those marked binary (format 1); throws unless it
    // succeeded. A text parameter must end in a zero byte, as a std::string's data does.
    PostgresResult run(const std::string& sql, const std::vector<std::string_view>& parameters,
                       const std::vector<int>& formats) {
        std::vector<const char*> values;
        std::vector<int> lengths;
        for (const std::string_view parameter : parameters) {
            values.push_back(parameter.data());
            lengths.push_back(static_cast<int>(parameter.size()));
        }
        if (PQsendQueryParams(handle, sql.c_str(), static_cast<int>(values.size()), nullptr,
                              values.data(), lengths.data(), formats.data(), 1) != 1) {
            fail();
        }
        return finish();
    }

    // Runs `sql`, which may be several statements; the last result, in text.
    PostgresResult execute(const char* sql) {
        if (PQsendQuery(handle, sql) != 1) {
            fail();
        }
        return finish();
    }

    // Ends a transaction that failed, on a connection that can still take it.
    void rollBack() {
        if (!broken()) {
            PQclear(PQexec(handle, "ROLLBACK"));
        }
    }

    // Sends what is queued and collects the answer, all within the call's deadline.
    PostgresResult finish() {
        const auto deadline = std::chrono::steady_clock::now() + timeouts.call;
        for (int flushed = PQflush(handle); flushed != 0; flushed = PQflush(handle)) {
            if (flushed < 0) {
                fail();
            }
            waitFor(POLLIN | POLLOUT, deadline);
            if (PQconsumeInput(handle) != 1) {
                fail();
            }
        }
        PostgresResult last;
        for (;;) {
            while (PQisBusy(handle)) {
                waitFor(POLLIN, deadline);
                if (PQconsumeInput(handle) != 1) {
                    fail();
                }
            }
            PGresult* next = PQgetResult(handle);
            if (!next) {
                break;
            }
            // The first failure is the one that tells.
            if (!last || PQresultStatus(last.get()) == PGRES_COMMAND_OK ||
                PQresultStatus(last.get()) == PGRES_TUPLES_OK) {
                last.reset(next);
            } else {
                PQclear(next);
            }
        }
        if (!last) {
            fail();
        }
        const ExecStatusType status = PQresultStatus(last.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            const std::string message = "PostgreSQL: " + oneLine(PQresultErrorMessage(last.get()));
            const char* state = PQresultErrorField(last.get(), PG_DIAG_SQLSTATE);
            if (state && std::string_view(state) == "25006") {
                // The server has turned read-only under this connection (demoted behind a
                // pooler or proxy that kept it open): a new connection looks for the primary.
                drop();
                throw StoreError(StoreFault::unavailable, message + "; connection dropped");
            }
            throw StoreError(faultOf(last.get()), message);
        }
        return last;
    }

    // The kind of a failed statement: the server's SQLSTATE, or a connection that broke.
    StoreFault faultOf(const PGresult* result) const {
        const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
        const std::string_view code = state ? state : "";
        if (code == "53100") {
            return StoreFault::full;
        }
        // Connection exceptions, operator intervention (shutdown), insufficient resources,
        // serialization failures and deadlocks pass.
        if (broken() || code.starts_with("08") || code.starts_with("57P") ||
            code.starts_with("53") || code == "40001" || code == "40P01") {
            return StoreFault::unavailable;
        }
        return StoreFault::broken;
    }

    [[noreturn]] void fail() {
        const std::string message = oneLine(PQerrorMessage(handle));
        throw StoreError(broken() ? StoreFault::unavailable : StoreFault::broken,
                         "PostgreSQL: " + message);
    }

    std::shared_ptr<PostgresHosts> hosts;
    StoreTimeouts timeouts;
    std::function<void(PostgresConnection&)> onOpen;
    PGconn* handle = nullptr;
};

} // namespace service
