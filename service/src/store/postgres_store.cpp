#include "store/postgres_store.h"

#include "core/repeat_limited_log.h"
#include "core/thread_slot.h"
#include "store/countdown_columns.h"
#include "store/countdown_id.h"
#include "store/database_location.h"
#include "store/schema_migrations.h"

#include <libpq-fe.h>

#include <poll.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>

namespace service {
namespace {

const std::string& selectRow() {
    static const std::string sql = countdownSelect("$1");
    return sql;
}

struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

std::string columnBytes(const PGresult* result, int row, int column) {
    return std::string(PQgetvalue(result, row, column),
                       static_cast<std::size_t>(PQgetlength(result, row, column)));
}

// Whether the result's first row holds the countdown's texts.
bool holdsTexts(const PGresult* result, const Countdown& countdown) {
    for (std::size_t i = 0; i < countdownColumns.size(); ++i) {
        if (columnBytes(result, 0, static_cast<int>(i)) != countdown.*countdownColumns[i].text) {
            return false;
        }
    }
    return true;
}

using Clock = std::chrono::steady_clock;

// Waits until `socket` is ready for `events`; false once the deadline has passed.
bool readyBefore(int socket, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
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

std::vector<std::string> splitList(const std::string& list) {
    std::vector<std::string> items;
    for (std::size_t start = 0;;) {
        const std::size_t comma = list.find(',', start);
        items.push_back(list.substr(start, comma - start));
        if (comma == std::string::npos) {
            return items;
        }
        start = comma + 1;
    }
}

struct ConninfoDeleter {
    void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

} // namespace

// One host of the database's list, with every other setting as the URI, the environment and a
// service file make it, and the time it has to answer.
struct PostgresStore::Host {
    std::vector<std::string> keywords;
    std::vector<std::string> values;
    std::string name; // for messages: host (or address) and port, never anything else
    std::chrono::milliseconds deadline;
};

// The hosts, and the one that answered last, which every connection tries first: a host that
// has vanished costs its deadline once, not at every reconnect.
struct PostgresStore::Hosts {
    explicit Hosts(std::vector<Host> list)
        : list(std::move(list)) {}

    const std::vector<Host> list;
    std::atomic<std::size_t> answered = 0;
};

std::vector<PostgresStore::Host> PostgresStore::hostsOf(const std::string& uri,
                                                        std::chrono::milliseconds deadline) {
    // libpq applies the environment and a service file when it starts to connect; the settings
    // it then holds are the ones every host is tried with.
    PGconn* probe = PQconnectStart(uri.c_str());
    if (!probe) {
        throw StoreError(StoreFault::broken, "PostgreSQL: out of memory");
    }
    const std::unique_ptr<PQconninfoOption, ConninfoDeleter> options(PQconninfo(probe));
    PQfinish(probe);
    if (!options) {
        throw StoreError(StoreFault::broken, "PostgreSQL: out of memory");
    }
    Host all;
    all.deadline = deadline;
    std::map<std::string, std::string> settings;
    for (const PQconninfoOption* option = options.get(); option->keyword; ++option) {
        if (option->val) {
            all.keywords.emplace_back(option->keyword);
            all.values.emplace_back(option->val);
            settings.emplace(option->keyword, option->val);
        }
    }
    // As libpq reads connect_timeout: above 0, and at least 2 s.
    if (const auto timeout = settings.find("connect_timeout"); timeout != settings.end()) {
        if (const int seconds = std::atoi(timeout->second.c_str()); seconds > 0) {
            all.deadline = std::chrono::seconds(std::max(2, seconds));
        }
    }
    const auto list = [&settings](const char* keyword) {
        const auto found = settings.find(keyword);
        return found == settings.end() ? std::vector<std::string>() : splitList(found->second);
    };
    const std::vector<std::string> names = list("host");
    const std::vector<std::string> addresses = list("hostaddr");
    const std::vector<std::string> ports = list("port");
    const std::size_t count = std::max(names.size(), addresses.size());
    const auto fits = [count](const std::vector<std::string>& values, bool single) {
        return values.empty() || values.size() == count || (single && values.size() == 1);
    };
    const auto item = [](const std::vector<std::string>& values, std::size_t i) {
        return values.size() == 1 ? values.front() : i < values.size() ? values[i] : "";
    };
    const auto nameOf = [&](std::size_t i) {
        const std::string name = item(names, i).empty() ? item(addresses, i) : item(names, i);
        const std::string port = item(ports, i);
        return "host " + (name.empty() ? std::string("(default)") : name) +
               (port.empty() ? "" : " port " + port);
    };
    // A list libpq itself refuses goes to it as it is, so that it says why.
    if (count <= 1 || !fits(names, false) || !fits(addresses, false) || !fits(ports, true)) {
        all.name = count == 1 && fits(ports, true) ? nameOf(0) : "the database";
        return {all};
    }
    std::vector<Host> hosts;
    for (std::size_t i = 0; i < count; ++i) {
        Host host = all;
        host.name = nameOf(i);
        for (std::size_t k = 0; k < host.keywords.size(); ++k) {
            const std::string& keyword = host.keywords[k];
            if (keyword == "host" || keyword == "hostaddr" || keyword == "port") {
                host.values[k] = item(keyword == "host"       ? names
                                      : keyword == "hostaddr" ? addresses
                                                              : ports,
                                      i);
            }
        }
        hosts.push_back(std::move(host));
    }
    return hosts;
}

// A libpq connection used asynchronously, so that every call has a deadline of its own. On a
// failure it throws a StoreError; when the server does not answer in time, the connection is
// dropped, and the next use opens a new one.
struct PostgresStore::Connection {
    // `onOpen` runs on every connection that opens, before it is used. Nothing opens here: the
    // first use does.
    Connection(std::shared_ptr<Hosts> hosts, StoreTimeouts timeouts,
               std::function<void(Connection&)> onOpen = {})
        : hosts(std::move(hosts))
        , timeouts(timeouts)
        , onOpen(std::move(onOpen)) {}
    ~Connection() { drop(); }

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
    static PGconn* connectTo(const Host& host, std::string& failure) {
        std::vector<const char*> keywords;
        std::vector<const char*> values;
        for (std::size_t i = 0; i < host.keywords.size(); ++i) {
            keywords.push_back(host.keywords[i].c_str());
            values.push_back(host.values[i].c_str());
        }
        keywords.push_back(nullptr);
        values.push_back(nullptr);
        const auto deadline = Clock::now() + host.deadline;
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
    void waitFor(short events, Clock::time_point deadline) {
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
    Result run(const std::string& sql, const std::vector<std::string_view>& parameters,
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
    Result execute(const char* sql) {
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
    Result finish() {
        const auto deadline = Clock::now() + timeouts.call;
        for (int flushed = PQflush(handle); flushed != 0; flushed = PQflush(handle)) {
            if (flushed < 0) {
                fail();
            }
            waitFor(POLLIN | POLLOUT, deadline);
            if (PQconsumeInput(handle) != 1) {
                fail();
            }
        }
        Result last;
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
            throw StoreError(faultOf(last.get()),
                             "PostgreSQL: " + oneLine(PQresultErrorMessage(last.get())));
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

    std::shared_ptr<Hosts> hosts;
    StoreTimeouts timeouts;
    std::function<void(Connection&)> onOpen;
    PGconn* handle = nullptr;
};

struct PostgresStore::Reader {
    std::mutex mutex;
    std::unique_ptr<Connection> connection;
};

PostgresStore::PostgresStore(const std::string& uri, StoreTimeouts timeouts, int readers)
    : uri_((checkPostgresUri(uri), uri))
    , hosts_(std::make_shared<Hosts>(hostsOf(uri, timeouts.connect)))
    , writer_(std::make_unique<Connection>(hosts_, timeouts, migrationHook()))
    , health_(std::make_unique<Connection>(hosts_, timeouts, migrationHook()))
    , commits_([this](std::vector<PendingCountdown>& batch) { commit(batch); }) {
    for (int i = 0; i < std::max(1, readers); ++i) {
        auto reader = std::make_unique<Reader>();
        reader->connection = std::make_unique<Connection>(hosts_, timeouts, migrationHook());
        readers_.push_back(std::move(reader));
    }
    try {
        writer_->open();
        for (const auto& reader : readers_) {
            reader->connection->open();
        }
    } catch (const StoreError& error) {
        // A database refused at start stops the service; one that cannot be reached yet is
        // tried again by every request and health check.
        if (error.fault() != StoreFault::unavailable) {
            throw;
        }
        lastReachable_ = false;
        retries_.report(std::string(error.what()) +
                        "; requests are answered 503 until it can be reached");
    }
    started_ = true;
}

PostgresStore::~PostgresStore() = default;

std::function<void(PostgresStore::Connection&)> PostgresStore::migrationHook() {
    return [this](Connection& connection) {
        if (migrated_) {
            return;
        }
        try {
            migrate(connection, uri_);
            migrated_ = true;
        } catch (const StoreError& error) {
            if (!started_ || error.fault() == StoreFault::unavailable) {
                throw;
            }
            // Refused only after the start, the database waits for an operator; meanwhile the
            // service stays up and answers 503.
            refusals_.report(error.what());
            throw StoreError(StoreFault::unavailable,
                             "PostgreSQL: the database is refused (the reason is logged once a "
                             "minute)");
        }
    };
}

void PostgresStore::migrateDatabase(const std::string& uri, StoreTimeouts timeouts) {
    checkPostgresUri(uri);
    Connection connection(std::make_shared<Hosts>(hostsOf(uri, timeouts.connect)), timeouts,
                          [&uri](Connection& opened) { migrate(opened, uri); });
    connection.open();
}

void PostgresStore::migrate(Connection& connection, const std::string& uri) {
    // Read committed whatever the server's default: each statement sees what was committed
    // before it, so an instance that waited for the lock sees the schema the one before it made.
    connection.execute("BEGIN ISOLATION LEVEL READ COMMITTED");
    try {
        // Instances that start together migrate one after the other. Taken in the transaction,
        // the lock ends with it, where a session's lock could outlive it on a pooled connection.
        connection.execute("SELECT pg_advisory_xact_lock(7231050)");
        std::vector<SchemaVersionRow> recorded;
        const Result versionTable =
            connection.execute("SELECT to_regclass('schema_version') IS NOT NULL");
        if (PQgetvalue(versionTable.get(), 0, 0) == std::string_view("t")) {
            const Result rows = connection.execute(schemaVersionSelect);
            for (int row = 0; row < PQntuples(rows.get()); ++row) {
                // A null reads as 0, as SQLite reads it.
                recorded.push_back({std::atoi(PQgetvalue(rows.get(), row, 0)),
                                    std::atoi(PQgetvalue(rows.get(), row, 1))});
            }
        }
        for (const std::string& statement :
             schemaUpgrade(recorded, &Migration::postgres, describeDatabase(uri))) {
            connection.execute(statement.c_str());
        }
        connection.execute("COMMIT");
    } catch (...) {
        connection.rollBack();
        throw;
    }
}

template <typename Call> auto PostgresStore::retriedOnce(Connection& connection, Call call) {
    try {
        connection.reopenIfBroken(); // a server that cannot be reached now is not tried again
        try {
            auto result = call(false);
            lastReachable_ = true;
            return result;
        } catch (const StoreError& error) {
            if (!connection.broken()) {
                throw; // the server answered: the same call would fail again
            }
            retries_.report(std::string(error.what()) + "; trying once more on a new connection");
        }
        connection.open();
        auto result = call(true);
        lastReachable_ = true;
        return result;
    } catch (const StoreError& error) {
        if (error.fault() == StoreFault::unavailable) {
            lastReachable_ = false;
        }
        throw;
    }
}

void PostgresStore::add(Countdown countdown, Added done) {
    commits_.add(std::move(countdown), std::move(done));
}

void PostgresStore::commit(std::vector<PendingCountdown>& batch) {
    // Made once, so that a second try can tell the rows of the first.
    const CountdownIdBatch ids;
    for (PendingCountdown& pending : batch) {
        pending.id = ids.next();
    }
    retriedOnce(*writer_, [this, &batch](bool retrying) {
        insert(batch, retrying);
        return true;
    });
}

void PostgresStore::insert(std::vector<PendingCountdown>& batch, bool retrying) {
    std::vector<PendingCountdown*> unstored;
    for (PendingCountdown& pending : batch) {
        unstored.push_back(&pending);
    }
    writer_->execute("BEGIN");
    try {
        // One statement for the whole batch; a row whose id is taken is not returned.
        while (!unstored.empty()) {
            const std::string sql =
                countdownInsert('$', static_cast<int>(unstored.size())) + " RETURNING id";
            std::vector<std::string_view> parameters;
            std::vector<int> formats;
            for (const PendingCountdown* pending : unstored) {
                parameters.push_back(pending->id);
                formats.push_back(0);
                for (const CountdownColumn& column : countdownColumns) {
                    parameters.push_back(pending->countdown.*column.text);
                    formats.push_back(column.asBytes ? 1 : 0);
                }
            }
            const Result stored = writer_->run(sql, parameters, formats);
            std::set<std::string> storedIds;
            for (int row = 0; row < PQntuples(stored.get()); ++row) {
                storedIds.insert(columnBytes(stored.get(), row, 0));
            }
            std::erase_if(unstored, [&](PendingCountdown* pending) {
                if (storedIds.contains(pending->id)) {
                    return true;
                }
                // A second try finds the rows of a first whose commit went through unheard.
                if (retrying) {
                    const Result found = writer_->run(selectRow(), {pending->id}, {0});
                    if (PQntuples(found.get()) == 1 &&
                        holdsTexts(found.get(), pending->countdown)) {
                        return true;
                    }
                }
                // Taken by another countdown (astronomically unlikely): a new id.
                pending->id = CountdownIdBatch().next();
                return false;
            });
        }
        writer_->execute("COMMIT");
    } catch (...) {
        writer_->rollBack();
        throw;
    }
}

std::optional<Countdown> PostgresStore::find(std::string_view id) {
    Reader& reader = *readers_[threadSlot() % readers_.size()];
    const std::lock_guard lock(reader.mutex);

    const std::string idText(id);
    return retriedOnce(*reader.connection, [&](bool) -> std::optional<Countdown> {
        const Result found = reader.connection->run(selectRow(), {idText}, {0});
        if (PQntuples(found.get()) == 0) {
            return std::nullopt;
        }
        return storedCountdown(
            [&found](int column) { return columnBytes(found.get(), 0, column); });
    });
}

bool PostgresStore::reachable() {
    std::unique_lock lock(healthMutex_, std::try_to_lock);
    const auto now = std::chrono::steady_clock::now();
    // While calls succeed, or another check runs or one ran just now, their word holds.
    if (!lock || now - lastHealthCheck_ < std::chrono::seconds(1)) {
        return lastReachable_;
    }
    try {
        // A connection that the server closed since the last check (a restart) shows only now:
        // the check runs once more on a new one, as every other call does.
        retriedOnce(*health_, [this](bool) {
            health_->execute("SELECT 1");
            return true;
        });
    } catch (const StoreError& error) {
        lastReachable_ = false;
        retries_.report(error.what());
    }
    lastHealthCheck_ = std::chrono::steady_clock::now();
    return lastReachable_;
}

} // namespace service
