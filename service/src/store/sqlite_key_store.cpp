#include "store/sqlite_key_store.h"

#include "store/key_rows.h"

namespace service {

SqliteKeyStore::SqliteKeyStore(SqliteConnection& connection, std::mutex& mutex)
    : connection_(connection)
    , mutex_(mutex)
    , find_(connection_.prepare(keyFindByHash('?').c_str())) {}

SqliteKeyStore::SqliteKeyStore(const std::string& path)
    : own_(std::make_unique<SqliteConnection>(path))
    , connection_(*own_)
    , mutex_(ownMutex_)
    , find_(connection_.prepare(keyFindByHash('?').c_str())) {}

std::optional<StoredKey> SqliteKeyStore::findByHash(const std::string& hash) {
    const std::lock_guard lock(mutex_);
    SqliteConnection::Statement::Use use(connection_, find_);
    use.bind(1, hash);
    if (!use.step()) {
        return std::nullopt;
    }
    return storedKey([&use](int column) { return use.text(column); }, false);
}

std::vector<StoredKey> SqliteKeyStore::list() {
    const std::lock_guard lock(mutex_);
    auto select = connection_.prepare(keyList().c_str());
    SqliteConnection::Statement::Use use(connection_, select);
    std::vector<StoredKey> keys;
    while (use.step()) {
        keys.push_back(storedKey([&use](int column) { return use.text(column); }, true));
    }
    return keys;
}

void SqliteKeyStore::add(const StoredKey& key, const std::string& hash) {
    const std::lock_guard lock(mutex_);
    auto insert = connection_.prepare(keyInsert('?').c_str());
    SqliteConnection::Statement::Use use(connection_, insert);
    const std::string perMinute = std::to_string(key.perMinute);
    use.bind(1, key.name).bind(2, hash).bind(3, key.created);
    use.bind(4, key.expires.empty() ? std::string_view() : std::string_view(key.expires));
    use.bind(5, perMinute);
    use.step();
}

bool SqliteKeyStore::revoke(const std::string& name, const std::string& time) {
    const std::lock_guard lock(mutex_);
    auto update = connection_.prepare(keyRevoke('?').c_str());
    SqliteConnection::Statement::Use use(connection_, update);
    use.bind(1, name).bind(2, time);
    const bool revoked = use.step();
    while (use.step()) {
    }
    return revoked;
}

void SqliteKeyStore::recordUses(const std::vector<std::pair<std::int64_t, std::string>>& uses) {
    if (uses.empty()) {
        return;
    }
    const std::lock_guard lock(mutex_);
    connection_.execute(keyUsesUpdate(uses).c_str());
}

} // namespace service
