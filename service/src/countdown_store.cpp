#include "countdown_store.h"

#include "random_token.h"

#include <sqlite3.h>

#include <stdexcept>

namespace service {
namespace {

// Resets a statement and drops its bindings however the use of it ends.
class StatementUse {
public:
    explicit StatementUse(sqlite3_stmt* statement)
        : statement_(statement) {}
    ~StatementUse() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

private:
    sqlite3_stmt* statement_;
};

std::string columnText(sqlite3_stmt* statement, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text ? std::string(text,
                              static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
                : std::string();
}

} // namespace

void CountdownStore::ConnectionCloser::operator()(sqlite3* connection) const {
    sqlite3_close(connection);
}

void CountdownStore::StatementFinalizer::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
}

CountdownStore::CountdownStore(const std::string& databasePath) {
    const std::string path = databasePath.empty() ? ":memory:" : databasePath;
    sqlite3* connection = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &connection,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    connection_.reset(connection); // a failed open still hands out a handle that must be closed
    if (opened != SQLITE_OK) {
        fail("cannot open the database");
    }
    sqlite3_busy_timeout(connection_.get(), 5000);
    if (!databasePath.empty()) {
        execute("PRAGMA journal_mode=WAL");
        execute("PRAGMA synchronous=NORMAL");
    }
    execute("CREATE TABLE IF NOT EXISTS countdowns ("
            "id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, message TEXT NOT NULL, "
            "date_text TEXT NOT NULL, time_text TEXT NOT NULL)");
    insert_ = prepare("INSERT INTO countdowns (id, name, message, date_text, time_text) "
                      "VALUES (?1, ?2, ?3, ?4, ?5)");
    select_ = prepare("SELECT name, date_text, time_text, message FROM countdowns WHERE id = ?1");
}

CountdownStore::~CountdownStore() = default;

std::string CountdownStore::add(const Countdown& countdown) {
    const std::lock_guard lock(mutex_);
    sqlite3_stmt* statement = insert_.get();
    for (;;) {
        const std::string id = randomToken();
        const StatementUse use(statement);
        const auto bind = [statement](int index, const std::string& text) {
            return sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                                     SQLITE_STATIC);
        };
        if (bind(1, id) != SQLITE_OK || bind(2, countdown.name) != SQLITE_OK ||
            bind(3, countdown.message) != SQLITE_OK || bind(4, countdown.dateText) != SQLITE_OK ||
            bind(5, countdown.timeText) != SQLITE_OK) {
            fail("cannot bind a countdown");
        }
        const int stepped = sqlite3_step(statement);
        if (stepped == SQLITE_DONE) {
            return id;
        }
        // A taken id is astronomically unlikely, but costs only another draw.
        if (sqlite3_extended_errcode(connection_.get()) != SQLITE_CONSTRAINT_PRIMARYKEY) {
            fail("cannot store a countdown");
        }
    }
}

std::optional<Countdown> CountdownStore::find(std::string_view id) {
    const std::lock_guard lock(mutex_);
    sqlite3_stmt* statement = select_.get();
    const StatementUse use(statement);
    if (sqlite3_bind_text(statement, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC) !=
        SQLITE_OK) {
        fail("cannot bind an id");
    }
    const int stepped = sqlite3_step(statement);
    if (stepped == SQLITE_DONE) {
        return std::nullopt;
    }
    if (stepped != SQLITE_ROW) {
        fail("cannot read a countdown");
    }
    return makeCountdown(columnText(statement, 0), columnText(statement, 1),
                         columnText(statement, 2), columnText(statement, 3));
}

void CountdownStore::execute(const char* sql) {
    if (sqlite3_exec(connection_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail(sql);
    }
}

CountdownStore::Statement CountdownStore::prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(connection_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &statement,
                           nullptr) != SQLITE_OK) {
        fail(sql);
    }
    return Statement(statement);
}

void CountdownStore::fail(const char* what) {
    throw std::runtime_error(std::string("SQLite: ") + what + ": " +
                             sqlite3_errmsg(connection_.get()));
}

} // namespace service
