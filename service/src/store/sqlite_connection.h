#pragma once

#include <memory>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace service {

// One SQLite connection and its prepared statements; every failure throws a StoreError with
// SQLite's message. Not thread-safe: its owner serialises the use.
class SqliteConnection {
public:
    class Statement;

    // Opens (and creates) the file, or a private in-memory database for ":memory:".
    explicit SqliteConnection(const std::string& path);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    void execute(const char* sql);
    Statement prepare(const char* sql);
    [[noreturn]] void fail(const char* what);
    sqlite3* handle() { return connection_.get(); }

private:
    struct Closer {
        void operator()(sqlite3* connection) const;
    };
    std::unique_ptr<sqlite3, Closer> connection_;
};

// A prepared statement. Each use binds texts, steps, reads columns and is reset by the Use's end.
class SqliteConnection::Statement {
public:
    class Use;

    Statement() = default;
    explicit Statement(sqlite3_stmt* statement)
        : statement_(statement) {}

private:
    struct Finalizer {
        void operator()(sqlite3_stmt* statement) const;
    };
    std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
    friend class Use;
};

class SqliteConnection::Statement::Use {
public:
    Use(SqliteConnection& connection, Statement& statement)
        : connection_(connection)
        , statement_(statement.statement_.get()) {}
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    // Binds the text (1-based index) without copying it: it must outlive the step.
    Use& bind(int index, std::string_view text);
    // True for a row, false when done; throws on an error.
    bool step();
    std::string text(int column);
    int integer(int column);

private:
    SqliteConnection& connection_;
    sqlite3_stmt* statement_;
};

} // namespace service
