#pragma once

#include "core/repeat_limited_log.h"
#include "store/countdown_store.h"
#include "store/group_commit.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct pg_conn;

namespace service {

// Countdowns in PostgreSQL, which several service instances can share. One writer connection
// commits the batches; pages are read on a few reader connections. Every call ends within its
// deadline, answered or not: libpq is used asynchronously, with poll, and a connection whose
// server does not answer in time is dropped. A connection that breaks is opened again, and the
// call that found it broken runs once more on the new one: inserts carry ids made here, so a batch
// whose commit was lost on the way back is recognised by its rows. Names and messages are stored
// as bytes, so every text the service accepts comes back exactly.
class PostgresStore : public CountdownStore {
public:
    // `uri` as libpq takes it, e.g. "postgresql://user@host/database". Brings the database up to
    // this service's schema on the writer's first connection; throws std::runtime_error when the
    // database cannot be reached, or when it is one this service must not use.
    explicit PostgresStore(const std::string& uri, StoreTimeouts timeouts = {}, int readers = 4);
    ~PostgresStore() override;

    void add(Countdown countdown, Added done) override;
    std::optional<Countdown> find(std::string_view id) override;
    // Asks the server (at most once a second; meanwhile the last answer holds).
    bool reachable() override;

private:
    struct Connection;
    struct Reader;

    // Brings the database up to this service's schema in one transaction, or refuses it.
    void migrate(Connection& connection);
    void commit(std::vector<PendingCountdown>& batch);
    void insert(std::vector<PendingCountdown>& batch, bool retrying);
    // Runs `call` on the connection; when that finds it broken, once more on a new one.
    template <typename Call> auto retriedOnce(Connection& connection, Call call);

    std::string uri_;
    StoreTimeouts timeouts_;
    std::unique_ptr<Connection> writer_;
    std::vector<std::unique_ptr<Reader>> readers_;
    RepeatLimitedLog retries_{"store"};

    std::mutex healthMutex_;
    std::unique_ptr<Connection> health_;
    std::chrono::steady_clock::time_point lastHealthCheck_;
    std::atomic<bool> lastReachable_ = true; // by the latest call or check

    GroupCommit commits_; // last: a running commit ends before the rest goes
};

} // namespace service
