#pragma once

#include "store/key_store.h"
#include "store/sqlite_connection.h"

#include <memory>
#include <mutex>
#include <vector>

namespace service {

// The keys in a SQLite database. A file's are looked up on a few connections of their own, so
// that lookups missing the service's cache rarely wait for each other; a database in memory,
// which only its one connection sees, has them all on that connection under its `mutex`.
class SqliteKeyStore : public KeyStore {
public:
    SqliteKeyStore(SqliteConnection& connection, std::mutex& mutex);
    explicit SqliteKeyStore(const std::string& path, int finders = 1);

    std::optional<StoredKey> findByHash(const std::string& hash) override;
    std::vector<StoredKey> list() override;
    void add(const StoredKey& key, const std::string& hash) override;
    bool revoke(const std::string& name, const std::string& time) override;
    void recordUses(const std::vector<std::pair<std::int64_t, std::string>>& uses) override;

private:
    struct Finder {
        std::unique_ptr<SqliteConnection> own;
        std::mutex ownMutex;
        SqliteConnection* connection = nullptr;
        std::mutex* mutex = nullptr;
        SqliteConnection::Statement find;
    };
    void addFinder(SqliteConnection& connection, std::mutex& mutex);

    std::vector<std::unique_ptr<Finder>> finders_; // the first also writes
};

} // namespace service
