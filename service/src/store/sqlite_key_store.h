#pragma once

#include "store/key_store.h"
#include "store/sqlite_connection.h"

#include <memory>
#include <mutex>

namespace service {

// The keys in a SQLite database, on a connection that this store uses under `mutex`: its own
// for a file, the writer's for a database in memory, which only that connection sees.
class SqliteKeyStore : public KeyStore {
public:
    SqliteKeyStore(SqliteConnection& connection, std::mutex& mutex);
    // On a connection of its own to the file.
    explicit SqliteKeyStore(const std::string& path);

    std::optional<StoredKey> findByHash(const std::string& hash) override;
    std::vector<StoredKey> list() override;
    void add(const StoredKey& key, const std::string& hash) override;
    bool revoke(const std::string& name, const std::string& time) override;
    void recordUses(const std::vector<std::pair<std::int64_t, std::string>>& uses) override;

private:
    std::unique_ptr<SqliteConnection> own_;
    std::mutex ownMutex_;
    SqliteConnection& connection_;
    std::mutex& mutex_;
    SqliteConnection::Statement find_;
};

} // namespace service
