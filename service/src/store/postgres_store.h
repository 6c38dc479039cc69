#pragma once

#include "core/repeat_limited_log.h"
#include "store/countdown_store.h"
#include "store/group_commit.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace service {

struct PostgresHosts;
struct PostgresConnection;

// Countdowns in PostgreSQL, which several service instances can share. One writer connection
// commits the batches; pages are read on a few reader connections. Every call ends within its
// deadline, answered or not: libpq is used asynchronously, with poll, and a connection whose
// server does not answer in time is dropped. A connection that breaks is opened again, and the
// call that found it broken runs once more on the new one: inserts carry ids made here, so a batch
// whose commit was lost on the way back is recognised by its rows. Names and messages are stored
// as bytes, so every text the service accepts comes back exactly. Removals, expiry and the
// operator's list run on a connection of their own, each statement a short transaction, so that
// the writer never waits for them.
class PostgresStore : public RemovableCountdownStore {
public:
    // `uri` as libpq takes it, e.g. "postgresql://user@host/database", with any number of hosts:
    // each is tried in turn within its own connect deadline (the URI's connect_timeout, else
    // `timeouts.connect`), from the one that answered last. The store's first connection that opens
    // brings the database up to this service's schema. A database that cannot be reached yet is
    // tried again by every call, and meanwhile calls fail as unavailable; throws std::runtime_error
    // when the URI cannot be parsed or the database, reached at once, is one this service must not
    // use.
    explicit PostgresStore(const std::string& uri, StoreTimeouts timeouts = {}, int readers = 4);
    ~PostgresStore() override;

    // Connects and brings the database up to this service's schema, or throws StoreError.
    static void migrateDatabase(const std::string& uri, StoreTimeouts timeouts = {});

    void add(Countdown countdown, Added done) override;
    std::optional<Countdown> find(std::string_view id) override;
    std::optional<std::chrono::sys_seconds> removedAt(std::string_view id) override;

    std::vector<IdentifiedCountdown> list(const CountdownFilter& filter) override;
    std::vector<std::string> remove(const std::vector<std::string>& ids,
                                    std::chrono::sys_seconds at) override;
    std::vector<IdentifiedCountdown>
    datedBefore(std::string_view beforeDate, const IdentifiedCountdown* after, int limit) override;
    int purgeRemoved(std::chrono::sys_seconds before, int limit) override;
    // Builds the dates' index beside the writes (CONCURRENTLY), on a connection of its own.
    void prepareExpiry() override;
    // Asks the server (at most once a second; meanwhile the last answer holds).
    bool reachable() override;
    KeyStore* keys() override;

private:
    using Hosts = PostgresHosts;
    using Connection = PostgresConnection;
    struct Reader;

    // Brings the database up to this service's schema in one transaction, or refuses it.
    static void migrate(Connection& connection, const std::string& uri);
    // Runs on each connection that opens until the migration succeeded once.
    std::function<void(Connection&)> migrationHook();
    void commit(std::vector<PendingCountdown>& batch);
    void insert(std::vector<PendingCountdown>& batch, bool retrying);
    // Runs `call` on the connection; when that finds it broken, once more on a new one.
    template <typename Call> auto retriedOnce(Connection& connection, Call call);
    // The rows (the id, then the columns) that `sql` selects on the upkeep connection.
    std::vector<IdentifiedCountdown> rowsOf(const std::string& sql,
                                            const std::vector<std::string>& values);

    std::string uri_;
    std::shared_ptr<Hosts> hosts_;
    std::atomic<bool> migrated_ = false;
    std::atomic<bool> started_ = false;
    RepeatLimitedLog retries_{"store"};
    RepeatLimitedLog refusals_{"store", std::chrono::minutes(1)};
    std::unique_ptr<Connection> writer_;
    std::vector<std::unique_ptr<Reader>> readers_;
    std::unique_ptr<KeyStore> keys_;
    std::mutex upkeepMutex_;
    std::unique_ptr<Connection> upkeep_; // opened at its first use
    StoreTimeouts timeouts_;

    std::mutex healthMutex_;
    std::unique_ptr<Connection> health_;
    std::chrono::steady_clock::time_point lastHealthCheck_;
    std::atomic<bool> lastReachable_ = true; // by the latest call or check

    GroupCommit commits_; // last: a running commit ends before the rest goes
};

} // namespace service
