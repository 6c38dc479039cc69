/*
 * Runs SQL on one SQLite handle and turns a failed open, prepare, bind or step into a StoreError.
 * A caller prepares a Statement, wraps it in a Use for one run, binds its texts, steps while
 * reading columns, and lets the Use's end ready the statement for the next run. Errors meet in
 * fail(), which reads the connection's latest error, so it has to come before another call on that
 * connection.
 */
#include "store/sqlite_connection.h"

#include "store/store_fault.h"

#include <sqlite3.h>

namespace service {
namespace {

StoreFault faultOf(int code) {
    // For example SQLITE_IOERR_READ is 266, and 266 & 0xFF is 10, SQLITE_IOERR, so it counts as
    // unavailable.
    switch (code & 0xFF) { // the primary code of an extended one
    case SQLITE_FULL:
        return StoreFault::full;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
        return StoreFault::unavailable;
    default:
        return StoreFault::broken;
    }
}

} // namespace

void SqliteConnection::Closer::operator()(sqlite3* connection) const {
    // SQLite refuses this close while a statement is unfinalized, so a Statement must go before
    // its connection.
    sqlite3_close(connection);
}

void SqliteConnection::Statement::Finalizer::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
}

SqliteConnection::SqliteConnection(const std::string& path) {
    sqlite3* connection = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &connection,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    connection_.reset(connection); // a failed open still hands out a handle that must be closed
    if (opened != SQLITE_OK) {
        fail("cannot open the database");
    }
    // Waits up to 5000 ms for another connection's lock before a call ends in SQLITE_BUSY.
    sqlite3_busy_timeout(connection, 5000);
}

SqliteConnection::~SqliteConnection() = default;

void SqliteConnection::execute(const char* sql) {
    if (sqlite3_exec(connection_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail(sql);
    }
}

SqliteConnection::Statement SqliteConnection::prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(connection_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &statement,
                           nullptr) != SQLITE_OK) {
        fail(sql);
    }
    return Statement(statement);
}

void SqliteConnection::fail(const char* what) {
    throw StoreError(faultOf(sqlite3_extended_errcode(connection_.get())),
                     std::string("SQLite: ") + what + ": " + sqlite3_errmsg(connection_.get()));
}

SqliteConnection::Statement::Use::~Use() {
    // The result is ignored because it repeats an error that step() has already thrown. A reset
    // keeps the bindings, which point at the caller's texts, so they are cleared as well.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

SqliteConnection::Statement::Use& SqliteConnection::Statement::Use::bind(int index,
                                                                         std::string_view text) {
    // A view whose data is null binds SQL NULL; an empty text with non-null data binds ''.
    if (sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_STATIC) != SQLITE_OK) {
        connection_.fail("cannot bind a value");
    }
    return *this;
}

bool SqliteConnection::Statement::Use::step() {
    const int stepped = sqlite3_step(statement_);
    if (stepped == SQLITE_ROW) {
        return true;
    }
    if (stepped != SQLITE_DONE) {
        connection_.fail(sqlite3_sql(statement_));
    }
    return false;
}

std::string SqliteConnection::Statement::Use::text(int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    // The length is asked for after the conversion to text, so it fits that text and keeps
    // embedded NULs. SQL NULL becomes an empty string.
    return text ? std::string(text,
                              static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                : std::string();
}

int SqliteConnection::Statement::Use::integer(int column) {
    return sqlite3_column_int(statement_, column);
}

} // namespace service
