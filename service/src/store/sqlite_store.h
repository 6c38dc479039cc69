#pragma once

#include "core/worker_thread.h"
#include "store/countdown_store.h"
#include "store/database_files.h"
#include "store/group_commit.h"
#include "store/sqlite_connection.h"
#include "store/sqlite_key_store.h"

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
// which bounds the WAL. Removals run on the writer too, each a short transaction of its own, and
// overwrite what they delete (secure_delete), so that a removed name is not left in free pages.
class SqliteStore : public RemovableCountdownStore {
public:
    struct Tuning {
        int checkpointPages = 1000; // about 4 MB
        int walLimitPages = 16000;  // about 64 MB
        int readers = 8;
        int keyFinders = 4; // connections that look users' keys up
    };

    explicit SqliteStore(const std::string& path, Tuning tuning);
    explicit SqliteStore(const std::string& path)
        : SqliteStore(path, Tuning{}) {}

    void add(Countdown countdown, Added done) override;
    // False while its disk is full or one of its files is gone.
    bool reachable() override;
    std::optional<Countdown> find(std::string_view id) override;
    KeyStore* keys() override { return keys_.get(); }
    std::optional<std::chrono::sys_seconds> removedAt(std::string_view id) override;

    std::vector<IdentifiedCountdown> list(const CountdownFilter& filter) override;
    std::vector<std::string> remove(const std::vector<std::string>& ids,
                                    std::chrono::sys_seconds at) override;
    // The index of the countdowns' dates, which costs every insert as much again.
    void prepareExpiry() override;
    std::vector<IdentifiedCountdown>
    datedBefore(std::string_view beforeDate, const IdentifiedCountdown* after, int limit) override;
    int purgeRemoved(std::chrono::sys_seconds before, int limit) override;
    // Copies the WAL into the database and empties it, so that the texts of removed countdowns
    // are left in neither; waits for readers as long as the busy timeout allows.
    void scrubRemoved() override;

private:
    struct Reader {
        std::mutex mutex;
        SqliteConnection* connection;
        SqliteConnection::Statement select;
        SqliteConnection::Statement selectRemoved;
    };
    // A reader of its own for the calling thread, locked; the writer's lock too where the reader
    // is the writer (a database in memory).
    struct ReaderUse {
        std::unique_lock<std::mutex> readerLock;
        std::unique_lock<std::mutex> writerLock;
        Reader* reader;
    };
    ReaderUse chooseReader();
    // The rows that `sql` selects (the id, then the columns), given its values; on the writer.
    std::vector<IdentifiedCountdown> rowsOf(const std::string& sql,
                                            const std::vector<std::string>& values);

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
    SqliteConnection::Statement keepRemoved_;
    SqliteConnection::Statement deleteCountdown_;
    SqliteConnection::Statement purge_;
    std::vector<std::unique_ptr<SqliteConnection>> readerConnections_;
    std::vector<std::unique_ptr<Reader>> readers_;
    std::unique_ptr<SqliteKeyStore> keys_;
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
