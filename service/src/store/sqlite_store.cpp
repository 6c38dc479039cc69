#include "store/sqlite_store.h"

#include "core/thread_slot.h"
#include "store/countdown_columns.h"
#include "store/countdown_id.h"
#include "store/database_location.h"
#include "store/schema_migrations.h"

#include <sqlite3.h>

#include <charconv>
#include <iostream>
#include <optional>

namespace service {
namespace {

constexpr const char* selectRemovedSql = "SELECT removed_at FROM removed_countdowns WHERE id = ?1";

std::string secondsText(std::chrono::sys_seconds at) {
    return std::to_string(at.time_since_epoch().count());
}

} // namespace

SqliteStore::SqliteStore(const std::string& path, Tuning tuning)
    : tuning_(tuning)
    , writer_(path.empty() ? ":memory:" : path)
    , checkpointer_(checkpointMutex_, checkpointWanted_,
                    [this] {
                        try {
                            runCheckpoints();
                        } catch (const std::exception& error) {
                            std::cerr << "nortavel-service: checkpoints stopped: " << error.what()
                                      << '\n';
                        }
                    })
    , commits_([this](std::vector<PendingCountdown>& batch) { commit(batch); }) {
    // SQLite opens a file it cannot write read-only, without a word: every write would fail.
    if (!path.empty() && sqlite3_db_readonly(writer_.handle(), "main") == 1) {
        throw std::runtime_error("the database " + path +
                                 " cannot be written (a read-only file, folder or file system)");
    }
    // Before anything else writes: a database this service must not use is left as it was.
    migrate(path);
    if (!path.empty()) {
        writer_.execute("PRAGMA journal_mode=WAL");
        // Every commit is on the disk before its countdowns are acknowledged, so that they
        // survive a power cut as well as a killed process; a batch shares one fdatasync.
        writer_.execute("PRAGMA synchronous=FULL");
        // Checkpoints run on their own thread, never inside a commit.
        writer_.execute("PRAGMA wal_autocheckpoint=0");
        // A WAL that starts over is overwritten in place: cutting it shorter each time would cost
        // the writer the freeing of its blocks and their allocation again, tens of milliseconds.
        writer_.execute(("PRAGMA journal_size_limit=" +
                         std::to_string(static_cast<long long>(tuning_.walLimitPages) * 4096))
                            .c_str());
    }
    // Each insert lands on a random page of the table: with the default 2 MB of cache, the writer
    // would read most of them back from the file.
    writer_.execute("PRAGMA cache_size=-65536");
    // Deleted texts are overwritten, not left in free pages.
    writer_.execute("PRAGMA secure_delete=ON");
    insert_ = writer_.prepare(countdownInsert('?', 1).c_str());
    keepRemoved_ = writer_.prepare("INSERT INTO removed_countdowns (id, removed_at) "
                                   "SELECT id, ?2 FROM countdowns WHERE id = ?1 "
                                   "ON CONFLICT (id) DO NOTHING");
    deleteCountdown_ = writer_.prepare("DELETE FROM countdowns WHERE id = ?1");
    purge_ = writer_.prepare("DELETE FROM removed_countdowns WHERE id IN (SELECT id FROM "
                             "removed_countdowns WHERE removed_at <= ?1 LIMIT ?2)");
    checkWritable(path);

    if (path.empty()) {
        auto reader = std::make_unique<Reader>();
        reader->connection = &writer_;
        reader->select = writer_.prepare(countdownSelect("?1").c_str());
        reader->selectRemoved = writer_.prepare(selectRemovedSql);
        readers_.push_back(std::move(reader));
        keys_ = std::make_unique<SqliteKeyStore>(writer_, writerMutex_);
        return;
    }
    // Off the writer, so that a key looked up never waits for a commit.
    keys_ = std::make_unique<SqliteKeyStore>(path, tuning_.keyFinders);
    for (int i = 0; i < std::max(1, tuning_.readers); ++i) {
        auto& connection =
            readerConnections_.emplace_back(std::make_unique<SqliteConnection>(path));
        connection->execute("PRAGMA query_only=1");
        // A page is read from the file through memory, not by a pread into the connection's own
        // cache: in a store of millions most lookups miss that cache. SQLite caps the size
        // (2 GB in Debian's build); past it, the rest of the file is read as before.
        connection->execute("PRAGMA mmap_size=1099511627776");
        auto reader = std::make_unique<Reader>();
        reader->connection = connection.get();
        reader->select = connection->prepare(countdownSelect("?1").c_str());
        reader->selectRemoved = connection->prepare(selectRemovedSql);
        readers_.push_back(std::move(reader));
    }
    files_ = DatabaseFiles(sqlite3_db_filename(writer_.handle(), "main"));
    sqlite3_wal_hook(writer_.handle(), &SqliteStore::walCommitted, this);
}

void SqliteStore::migrate(const std::string& path) {
    writer_.execute("BEGIN IMMEDIATE");
    try {
        std::vector<SchemaVersionRow> recorded;
        auto versionTable = writer_.prepare(
            "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'");
        if (SqliteConnection::Statement::Use(writer_, versionTable).step()) {
            auto select = writer_.prepare(schemaVersionSelect);
            SqliteConnection::Statement::Use use(writer_, select);
            while (use.step()) {
                recorded.push_back({use.integer(0), use.integer(1)});
            }
        }
        for (const std::string& statement :
             schemaUpgrade(recorded, &Migration::sqlite, describeDatabase(path))) {
            writer_.execute(statement.c_str());
        }
        writer_.execute("COMMIT");
    } catch (...) {
        sqlite3_exec(writer_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void SqliteStore::checkWritable(const std::string& path) {
    // One real write, committed: a folder or file system that refuses it shows here, not at the
    // first countdown.
    try {
        writer_.execute("CREATE TABLE IF NOT EXISTS started (at INTEGER NOT NULL)");
        writer_.execute("BEGIN IMMEDIATE");
        writer_.execute("DELETE FROM started");
        writer_.execute("INSERT INTO started VALUES (strftime('%s', 'now'))");
        writer_.execute("COMMIT");
    } catch (const std::exception& error) {
        sqlite3_exec(writer_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw std::runtime_error("the database " + (path.empty() ? "in memory" : path) +
                                 " cannot be written: " + error.what());
    }
}

void SqliteStore::add(Countdown countdown, Added done) {
    commits_.add(std::move(countdown), std::move(done));
}

bool SqliteStore::reachable() {
    return !files_.gone() && !files_.full();
}

void SqliteStore::refuseIfGone() const {
    if (const auto gone = files_.gone()) {
        throw StoreError(StoreFault::unavailable, "the database file " + *gone +
                                                      " was deleted or moved; restart the "
                                                      "service on it");
    }
}

void SqliteStore::commit(std::vector<PendingCountdown>& batch) {
    const std::lock_guard lock(writerMutex_);
    // Nothing is written into a file that a restart would no longer see.
    refuseIfGone();
    writer_.execute("BEGIN IMMEDIATE");
    try {
        const CountdownIdBatch ids;
        for (PendingCountdown& pending : batch) {
            const Countdown& countdown = pending.countdown;
            const std::string keyText = countdownKeyText(countdown);
            // A taken id is astronomically unlikely, but costs only another draw.
            do {
                pending.id = ids.next();
                SqliteConnection::Statement::Use use(writer_, insert_);
                use.bind(1, pending.id);
                for (std::size_t i = 0; i < countdownColumns.size(); ++i) {
                    use.bind(static_cast<int>(i) + 2, countdown.*countdownColumns[i].text);
                }
                use.bind(countdownRowValues, boundKey(countdown, keyText));
                use.step();
            } while (sqlite3_changes(writer_.handle()) == 0);
        }
        writer_.execute("COMMIT");
        // Gone during the commit: none of it is acknowledged.
        refuseIfGone();
        bool walFull = false;
        {
            const std::lock_guard lock(checkpointMutex_);
            walFull = walPages_ >= tuning_.walLimitPages;
        }
        if (walFull) {
            // The checkpoints fell behind (readers kept the WAL from being reused, or writes
            // outran them): the writer waits for a checkpoint that copies the rest, so that the
            // next commit writes the WAL from its beginning again. Only one checkpoint can run at
            // a time.
            const std::lock_guard running(checkpointRunning_);
            sqlite3_wal_checkpoint_v2(writer_.handle(), "main", SQLITE_CHECKPOINT_RESTART, nullptr,
                                      nullptr);
        }
    } catch (...) {
        sqlite3_exec(writer_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

SqliteStore::ReaderUse SqliteStore::chooseReader() {
    // A free reader if there is one, starting from this thread's own; else wait for that one.
    const std::size_t first = threadSlot() % readers_.size();
    std::size_t chosen = first;
    std::unique_lock<std::mutex> readerLock;
    for (std::size_t i = 0; i < readers_.size() && !readerLock; ++i) {
        chosen = (first + i) % readers_.size();
        readerLock = std::unique_lock(readers_[chosen]->mutex, std::try_to_lock);
    }
    if (!readerLock) {
        chosen = first;
        readerLock = std::unique_lock(readers_[chosen]->mutex);
    }
    Reader* reader = readers_[chosen].get();
    std::unique_lock writerLock(writerMutex_, std::defer_lock);
    if (reader->connection == &writer_) {
        writerLock.lock();
    }
    return {std::move(readerLock), std::move(writerLock), reader};
}

std::optional<Countdown> SqliteStore::find(std::string_view id) {
    const ReaderUse chosen = chooseReader();
    SqliteConnection::Statement::Use use(*chosen.reader->connection, chosen.reader->select);
    use.bind(1, id);
    if (!use.step()) {
        return std::nullopt;
    }
    return storedCountdown([&use](int column) { return use.text(column); });
}

std::optional<std::chrono::sys_seconds> SqliteStore::removedAt(std::string_view id) {
    const ReaderUse chosen = chooseReader();
    SqliteConnection::Statement::Use use(*chosen.reader->connection, chosen.reader->selectRemoved);
    use.bind(1, id);
    if (!use.step()) {
        return std::nullopt;
    }
    const std::string text = use.text(0);
    long long seconds = 0;
    std::from_chars(text.data(), text.data() + text.size(), seconds);
    return std::chrono::sys_seconds(std::chrono::seconds(seconds));
}

std::vector<IdentifiedCountdown> SqliteStore::rowsOf(const std::string& sql,
                                                     const std::vector<std::string>& values) {
    std::vector<IdentifiedCountdown> rows;
    const std::lock_guard lock(writerMutex_);
    auto statement = writer_.prepare(sql.c_str());
    SqliteConnection::Statement::Use use(writer_, statement);
    for (std::size_t i = 0; i < values.size(); ++i) {
        use.bind(static_cast<int>(i) + 1, values[i]);
    }
    while (use.step()) {
        rows.push_back(
            {use.text(0), storedCountdown([&use](int column) { return use.text(column + 1); })});
    }
    return rows;
}

std::vector<IdentifiedCountdown> SqliteStore::list(const CountdownFilter& filter) {
    return rowsOf(countdownListSelect('?', filter), countdownListValues(filter));
}

void SqliteStore::prepareExpiry() {
    const std::lock_guard lock(writerMutex_);
    writer_.execute("CREATE INDEX IF NOT EXISTS countdowns_by_date ON countdowns (date_text, id)");
}

std::vector<IdentifiedCountdown>
SqliteStore::datedBefore(std::string_view beforeDate, const IdentifiedCountdown* after, int limit) {
    return rowsOf(countdownsDatedBeforeSelect('?'),
                  {std::string(beforeDate), after ? after->countdown.dateText : "",
                   after ? after->id : "", std::to_string(limit)});
}

std::vector<std::string> SqliteStore::remove(const std::vector<std::string>& ids,
                                             std::chrono::sys_seconds at) {
    const std::string atText = secondsText(at);
    std::vector<std::string> removed;
    const std::lock_guard lock(writerMutex_);
    writer_.execute("BEGIN IMMEDIATE");
    try {
        for (const std::string& id : ids) {
            SqliteConnection::Statement::Use(writer_, keepRemoved_)
                .bind(1, id)
                .bind(2, atText)
                .step();
            SqliteConnection::Statement::Use(writer_, deleteCountdown_).bind(1, id).step();
            if (sqlite3_changes(writer_.handle()) > 0) {
                removed.push_back(id);
            }
        }
        writer_.execute("COMMIT");
    } catch (...) {
        sqlite3_exec(writer_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    return removed;
}

int SqliteStore::purgeRemoved(std::chrono::sys_seconds before, int limit) {
    const std::string beforeText = secondsText(before);
    const std::string limitText = std::to_string(limit);
    const std::lock_guard lock(writerMutex_);
    SqliteConnection::Statement::Use(writer_, purge_).bind(1, beforeText).bind(2, limitText).step();
    return sqlite3_changes(writer_.handle());
}

void SqliteStore::scrubRemoved() {
    const std::lock_guard lock(writerMutex_);
    int log = 0;
    int copied = 0;
    if (sqlite3_wal_checkpoint_v2(writer_.handle(), "main", SQLITE_CHECKPOINT_TRUNCATE, &log,
                                  &copied) != SQLITE_OK) {
        writer_.fail("the journal's checkpoint");
    }
}

int SqliteStore::walCommitted(void* store, sqlite3*, const char*, int pages) {
    auto* self = static_cast<SqliteStore*>(store);
    bool wanted = false;
    {
        const std::lock_guard lock(self->checkpointMutex_);
        if (pages < self->walPages_) {
            self->checkpointedPages_ = 0; // the WAL started over from its beginning
        }
        self->walPages_ = pages;
        // Measured from the latest checkpoint: under steady writes the WAL rarely starts over, and
        // a checkpoint after every commit would cost its fsync each time.
        const bool grown = pages - self->checkpointedPages_ >= self->tuning_.checkpointPages;
        const bool nearLimit = pages >= self->tuning_.walLimitPages / 4 * 3;
        wanted = !self->checkpointDue_ && (grown || (nearLimit && !self->catchUpDue_));
        self->checkpointDue_ = self->checkpointDue_ || wanted;
        self->catchUpDue_ = self->catchUpDue_ || nearLimit;
    }
    if (wanted) {
        self->checkpointWanted_.notify_one();
    }
    return SQLITE_OK;
}

void SqliteStore::runCheckpoints() {
    // Opened at the first checkpoint, once the store is set up; one in memory never has any.
    std::optional<SqliteConnection> connection;
    const auto checkpoint = [this, &connection] {
        const std::lock_guard running(checkpointRunning_);
        sqlite3_wal_checkpoint_v2(connection->handle(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                  nullptr);
    };
    for (;;) {
        bool catchUp = false;
        {
            std::unique_lock lock(checkpointMutex_);
            checkpointWanted_.wait(lock,
                                   [this] { return checkpointer_.stopping() || checkpointDue_; });
            if (checkpointer_.stopping()) {
                return;
            }
            checkpointDue_ = false;
            checkpointedPages_ = walPages_;
            catchUp = catchUpDue_;
        }
        if (!connection) {
            connection.emplace(sqlite3_db_filename(writer_.handle(), "main"));
            // A connection sees the WAL only once it looks.
            connection->execute("PRAGMA journal_mode=WAL");
        }
        // The bulk is copied, and its fsync paid, while the writer goes on.
        checkpoint();
        if (catchUp) {
            // Only the pages of the commits made meanwhile remain; the writer waits for those.
            const std::lock_guard writer(writerMutex_);
            checkpoint();
            const std::lock_guard lock(checkpointMutex_);
            catchUpDue_ = false;
        }
    }
}

} // namespace service
