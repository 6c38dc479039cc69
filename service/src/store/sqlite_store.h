#pragma once

#include "core/worker_thread.h"
#include "store/countdown_store.h"
#include "store/database_files.h"
#include "store/group_commit.h"
#include "store/sqlite_connection.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace service {

// Countdowns in a SQLite file in WAL mode (or in memory). One writer connection commits the
// batches; pages are read on reader connections of their own, so a commit never holds up a read.
// Checkpoints run on a thread of their own each time the WAL has grown by `checkpointPages`. Under
// steady writes they never catch up with the writer on their own, and the WAL starts over only
// once it is copied whole: so past three quarters of `walLimitPages`, the checkpoint thread holds
// the writer back while it copies the last few pages. Should that fail (a reader kept the WAL in
// use) and the WAL reach `walLimitPages`, the writer itself waits for a checkpoint that empties it,
// which bounds the WAL.
class SqliteStore : public CountdownStore {
public:
    struct Tuning {
        int checkpointPages = 1000; // about 4 MB
        int walLimitPages = 16000;  // about 64 MB
        int readers = 8;
    };

    explicit SqliteStore(const std::string& path, Tuning tuning);
    explicit SqliteStore(const std::string& path)
        : SqliteStore(path, Tuning{}) {}

    void add(Countdown countdown, Added done) override;
    // False while its disk is full or one of its files is gone.
    bool reachable() override;
    std::optional<Countdown> find(std::string_view id) override;

private:
    struct Reader {
        std::mutex mutex;
        SqliteConnection* connection;
        SqliteConnection::Statement select;
    };

    // Brings the database up to this service's schema in one transaction, or refuses it.
    void migrate(const std::string& path);
    void checkWritable(const std::string& path);
    void commit(std::vector<PendingCountdown>& batch);
    void refuseIfGone() const;
    void runCheckpoints();
    static int walCommitted(void* store, sqlite3* connection, const char* database, int pages);

    const Tuning tuning_;
    SqliteConnection writer_;
    std::mutex writerMutex_; // the in-memory database reads on the writer too
    SqliteConnection::Statement insert_;
    std::vector<std::unique_ptr<SqliteConnection>> readerConnections_;
    std::vector<std::unique_ptr<Reader>> readers_;
    DatabaseFiles files_; // set once they all exist

    std::mutex checkpointMutex_;
    std::condition_variable checkpointWanted_;
    int walPages_ = 0;          // in the WAL after the latest commit
    int checkpointedPages_ = 0; // in the WAL when the latest checkpoint began
    bool checkpointDue_ = false;
    bool catchUpDue_ = false; // copy the WAL whole, so that the next commit starts it over
    std::mutex checkpointRunning_;
    WorkerThread checkpointer_; // idle for a database in memory

    GroupCommit commits_; // last: a running commit ends before the rest goes
};

} // namespace service
