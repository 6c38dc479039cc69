#include "store/postgres_store.h"

#include "core/repeat_limited_log.h"
#include "core/thread_slot.h"
#include "store/countdown_columns.h"
#include "store/countdown_id.h"
#include "store/database_location.h"
#include "store/postgres_connection.h"
#include "store/postgres_key_store.h"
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

} // namespace

struct PostgresStore::Reader {
    std::mutex mutex;
    std::unique_ptr<Connection> connection;
};

PostgresStore::PostgresStore(const std::string& uri, StoreTimeouts timeouts, int readers)
    : uri_((checkPostgresUri(uri), uri))
    , hosts_(std::make_shared<Hosts>(postgresHostsOf(uri, timeouts.connect)))
    , writer_(std::make_unique<Connection>(hosts_, timeouts, migrationHook()))
    , keys_(std::make_unique<PostgresKeyStore>(hosts_, timeouts, migrationHook(), 2))
    , upkeep_(std::make_unique<Connection>(hosts_, timeouts, migrationHook()))
    , health_(std::make_unique<Connection>(hosts_, timeouts, migrationHook()))
    , commits_([this](std::vector<PendingCountdown>& batch) { commit(batch); }) {
    timeouts_ = timeouts;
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
    Connection connection(std::make_shared<Hosts>(postgresHostsOf(uri, timeouts.connect)), timeouts,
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
        const PostgresResult versionTable =
            connection.execute("SELECT to_regclass('schema_version') IS NOT NULL");
        if (PQgetvalue(versionTable.get(), 0, 0) == std::string_view("t")) {
            const PostgresResult rows = connection.execute(schemaVersionSelect);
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
            std::vector<std::string> keyTexts;
            keyTexts.reserve(unstored.size()); // the views below stay valid
            for (const PendingCountdown* pending : unstored) {
                parameters.push_back(pending->id);
                formats.push_back(0);
                for (const CountdownColumn& column : countdownColumns) {
                    parameters.push_back(pending->countdown.*column.text);
                    formats.push_back(column.asBytes ? 1 : 0);
                }
                keyTexts.push_back(countdownKeyText(pending->countdown));
                parameters.push_back(boundKey(pending->countdown, keyTexts.back()));
                formats.push_back(0);
            }
            const PostgresResult stored = writer_->run(sql, parameters, formats);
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
                    const PostgresResult found = writer_->run(selectRow(), {pending->id}, {0});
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
        const PostgresResult found = reader.connection->run(selectRow(), {idText}, {0});
        if (PQntuples(found.get()) == 0) {
            return std::nullopt;
        }
        return storedCountdown(
            [&found](int column) { return columnBytes(found.get(), 0, column); });
    });
}

KeyStore* PostgresStore::keys() {
    return keys_.get();
}

std::optional<std::chrono::sys_seconds> PostgresStore::removedAt(std::string_view id) {
    Reader& reader = *readers_[threadSlot() % readers_.size()];
    const std::lock_guard lock(reader.mutex);
    const std::string idText(id);
    return retriedOnce(*reader.connection, [&](bool) -> std::optional<std::chrono::sys_seconds> {
        const PostgresResult found = reader.connection->run(
            "SELECT removed_at::text FROM removed_countdowns WHERE id = $1", {idText}, {0});
        if (PQntuples(found.get()) == 0) {
            return std::nullopt;
        }
        return std::chrono::sys_seconds(
            std::chrono::seconds(std::atoll(PQgetvalue(found.get(), 0, 0))));
    });
}

std::vector<IdentifiedCountdown> PostgresStore::rowsOf(const std::string& sql,
                                                       const std::vector<std::string>& values) {
    const std::lock_guard lock(upkeepMutex_);
    const std::vector<std::string_view> parameters(values.begin(), values.end());
    const std::vector<int> formats(values.size(), 0);
    return retriedOnce(*upkeep_, [&](bool) {
        const PostgresResult found = upkeep_->run(sql, parameters, formats);
        std::vector<IdentifiedCountdown> rows;
        for (int row = 0; row < PQntuples(found.get()); ++row) {
            rows.push_back(
                {columnBytes(found.get(), row, 0), storedCountdown([&found, row](int column) {
                     return columnBytes(found.get(), row, column + 1);
                 })});
        }
        return rows;
    });
}

std::vector<IdentifiedCountdown> PostgresStore::list(const CountdownFilter& filter) {
    return rowsOf(countdownListSelect('$', filter), countdownListValues(filter));
}

std::vector<IdentifiedCountdown> PostgresStore::datedBefore(std::string_view beforeDate,
                                                            const IdentifiedCountdown* after,
                                                            int limit) {
    return rowsOf(countdownsDatedBeforeSelect('$'),
                  {std::string(beforeDate), after ? after->countdown.dateText : "",
                   after ? after->id : "", std::to_string(limit)});
}

std::vector<std::string> PostgresStore::remove(const std::vector<std::string>& ids,
                                               std::chrono::sys_seconds at) {
    // One statement, so one transaction: the rows go and their ids are kept together. The ids
    // are hex digits, safe inside an array literal.
    std::string array = "{";
    for (const std::string& id : ids) {
        array += (array.size() > 1 ? "," : "") + id;
    }
    array += "}";
    const std::string atText = std::to_string(at.time_since_epoch().count());
    const std::lock_guard lock(upkeepMutex_);
    return retriedOnce(*upkeep_, [&](bool again) {
        // Run again after a lost answer, the first run may have committed: what it removed is
        // recorded with this very time.
        const std::string sql =
            "WITH gone AS (DELETE FROM countdowns WHERE id = ANY($1::text[]) RETURNING id), "
            "kept AS (INSERT INTO removed_countdowns (id, removed_at) SELECT id, $2::bigint "
            "FROM gone ON CONFLICT (id) DO NOTHING RETURNING id) SELECT id FROM kept" +
            std::string(again ? " UNION SELECT id FROM removed_countdowns WHERE id = "
                                "ANY($1::text[]) AND removed_at = $2::bigint"
                              : "");
        const PostgresResult removed = upkeep_->run(sql, {array, atText}, {0, 0});
        std::vector<std::string> removedIds;
        for (int row = 0; row < PQntuples(removed.get()); ++row) {
            removedIds.push_back(columnBytes(removed.get(), row, 0));
        }
        return removedIds;
    });
}

void PostgresStore::prepareExpiry() {
    // A large store's build takes minutes, and a connection dropped at the usual deadline would
    // cut it off; it takes no lock that holds the writes.
    StoreTimeouts building = timeouts_;
    building.call = std::chrono::hours(1);
    Connection connection(hosts_, building, migrationHook());
    connection.open();
    const PostgresResult index = connection.run("SELECT indisvalid::text FROM pg_index WHERE "
                                                "indexrelid = to_regclass('countdowns_by_date')",
                                                {}, {});
    if (PQntuples(index.get()) > 0 && columnBytes(index.get(), 0, 0) != "true") {
        // Left by a build that was cut off, or one another instance runs now.
        throw StoreError(StoreFault::unavailable,
                         "the index countdowns_by_date is not ready (a build was cut off, or "
                         "another instance builds it); where none does, run DROP INDEX "
                         "CONCURRENTLY countdowns_by_date and expiry builds it again");
    }
    connection.run(
        "CREATE INDEX CONCURRENTLY IF NOT EXISTS countdowns_by_date ON countdowns (date_text, id)",
        {}, {});
}

int PostgresStore::purgeRemoved(std::chrono::sys_seconds before, int limit) {
    const std::string beforeText = std::to_string(before.time_since_epoch().count());
    const std::string limitText = std::to_string(limit);
    const std::lock_guard lock(upkeepMutex_);
    return retriedOnce(*upkeep_, [&](bool) {
        const PostgresResult purged = upkeep_->run(
            "DELETE FROM removed_countdowns WHERE id IN (SELECT id FROM removed_countdowns "
            "WHERE removed_at <= $1::bigint LIMIT $2)",
            {beforeText, limitText}, {0, 0});
        return std::atoi(PQcmdTuples(purged.get()));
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
