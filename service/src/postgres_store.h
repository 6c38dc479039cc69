#pragma once

#include "countdown_store.h"
#include "group_commit.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct pg_conn;

namespace service {

// Countdowns in PostgreSQL, which several service instances can share. One writer connection
// commits the batches; pages are read on a few reader connections. A connection that breaks is
// opened again for the next use. Names and messages are stored as bytes, so every text the
// service accepts comes back exactly.
class PostgresStore : public CountdownStore {
public:
    // `uri` as libpq takes it, e.g. "postgresql://user@host/database". Creates the table when it
    // is missing; throws std::runtime_error when the database cannot be reached.
    explicit PostgresStore(const std::string& uri, int readers = 4);
    ~PostgresStore() override;

    void add(Countdown countdown, Added done) override;
    std::optional<Countdown> find(std::string_view id) override;

private:
    struct Connection;
    struct Reader;

    void commit(std::vector<PendingCountdown>& batch);

    std::string uri_;
    std::unique_ptr<Connection> writer_;
    std::vector<std::unique_ptr<Reader>> readers_;
    GroupCommit commits_; // last: a running commit ends before the rest goes
};

} // namespace service
