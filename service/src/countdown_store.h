#pragma once

#include "countdown_form.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace service {

// Countdowns in SQLite, keyed by an unguessable id. One connection behind a mutex serves every
// thread; a database file runs in WAL mode. Throws std::runtime_error when SQLite fails.
class CountdownStore {
public:
    // An empty path opens a private in-memory database.
    explicit CountdownStore(const std::string& databasePath);
    ~CountdownStore();
    CountdownStore(const CountdownStore&) = delete;
    CountdownStore& operator=(const CountdownStore&) = delete;

    // Stores the countdown and returns its new id.
    std::string add(const Countdown& countdown);
    std::optional<Countdown> find(std::string_view id);

private:
    struct ConnectionCloser {
        void operator()(sqlite3* connection) const;
    };
    struct StatementFinalizer {
        void operator()(sqlite3_stmt* statement) const;
    };
    using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

    void execute(const char* sql);
    Statement prepare(const char* sql);
    [[noreturn]] void fail(const char* what);

    std::mutex mutex_;
    std::unique_ptr<sqlite3, ConnectionCloser> connection_;
    Statement insert_;
    Statement select_;
};

} // namespace service
