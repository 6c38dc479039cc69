/*
 * Looks up, lists, adds and revokes keys through finders, each a connection, a mutex and a
 * prepared lookup. Lookups spread over all finders, while listing and writing use the first one,
 * so they compete with lookups only there. Each operation holds its finder's mutex from before it
 * touches the statement until the statement is reset.
 */
#include "store/sqlite_key_store.h"

#include "core/thread_slot.h"
#include "store/key_rows.h"

#include <algorithm>

namespace service {

SqliteKeyStore::SqliteKeyStore(SqliteConnection& connection, std::mutex& mutex) {
    addFinder(connection, mutex);
}

SqliteKeyStore::SqliteKeyStore(const std::string& path, int finders) {
    // At least one finder is made even for zero or less, since findByHash() divides by their
    // number and the other methods take the first.
    for (int i = 0; i < std::max(1, finders); ++i) {
        auto finder = std::make_unique<Finder>();
        finder->own = std::make_unique<SqliteConnection>(path);
        finder->connection = finder->own.get();
        // Points into the Finder itself, so it must stay at one address: the vector holds
        // pointers, and growing it moves only those.
        finder->mutex = &finder->ownMutex;
        finder->find = finder->connection->prepare(keyFindByHash('?').c_str());
        finders_.push_back(std::move(finder));
    }
}

// The connection and mutex are borrowed, so both must outlive this store.
void SqliteKeyStore::addFinder(SqliteConnection& connection, std::mutex& mutex) {
    auto finder = std::make_unique<Finder>();
    finder->connection = &connection;
    finder->mutex = &mutex;
    finder->find = connection.prepare(keyFindByHash('?').c_str());
    finders_.push_back(std::move(finder));
}

std::optional<StoredKey> SqliteKeyStore::findByHash(const std::string& hash) {
    // A free finder if there is one, starting from this thread's own; else wait for that one.
    const std::size_t first = threadSlot() % finders_.size();
    // Declared before the Use, so the statement is reset before the mutex is released.
    std::unique_lock<std::mutex> lock;
    Finder* finder = nullptr;
    // With 4 finders and slot 6, first is 2 and the tries go 2, 3, 0, 1; if all are busy, the call
    // waits for 2.
    for (std::size_t i = 0; i < finders_.size() && !lock; ++i) {
        finder = finders_[(first + i) % finders_.size()].get();
        lock = std::unique_lock(*finder->mutex, std::try_to_lock);
    }
    if (!lock) {
        finder = finders_[first].get();
        lock = std::unique_lock(*finder->mutex);
    }
    SqliteConnection::Statement::Use use(*finder->connection, finder->find);
    use.bind(1, hash);
    if (!use.step()) {
        return std::nullopt;
    }
    return storedKey([&use](int column) { return use.text(column); }, false);
}

std::vector<StoredKey> SqliteKeyStore::list() {
    Finder& finder = *finders_.front();
    const std::lock_guard lock(*finder.mutex);
    auto select = finder.connection->prepare(keyList().c_str());
    SqliteConnection::Statement::Use use(*finder.connection, select);
    std::vector<StoredKey> keys;
    while (use.step()) {
        keys.push_back(storedKey([&use](int column) { return use.text(column); }, true));
    }
    return keys;
}

void SqliteKeyStore::add(const StoredKey& key, const std::string& hash) {
    Finder& finder = *finders_.front();
    const std::lock_guard lock(*finder.mutex);
    auto insert = finder.connection->prepare(keyInsert('?').c_str());
    SqliteConnection::Statement::Use use(*finder.connection, insert);
    // Kept in a variable because bind() doesn't copy: a temporary would be gone before the step.
    const std::string perMinute = std::to_string(key.perMinute);
    use.bind(1, key.name).bind(2, hash).bind(3, key.created);
    // The default view has null data, so a key without an expiry is stored with NULL, not ''.
    use.bind(4, key.expires.empty() ? std::string_view() : std::string_view(key.expires));
    use.bind(5, perMinute);
    use.step();
}

bool SqliteKeyStore::revoke(const std::string& name, const std::string& time) {
    Finder& finder = *finders_.front();
    const std::lock_guard lock(*finder.mutex);
    auto update = finder.connection->prepare(keyRevoke('?').c_str());
    SqliteConnection::Statement::Use use(*finder.connection, update);
    use.bind(1, name).bind(2, time);
    // A row from the first step means revoked; no row gives false. Stepping on until done lets an
    // error in finishing the statement throw, where the reset would drop it.
    const bool revoked = use.step();
    while (use.step()) {
    }
    return revoked;
}

void SqliteKeyStore::recordUses(const std::vector<std::pair<std::int64_t, std::string>>& uses) {
    if (uses.empty()) {
        return;
    }
    Finder& finder = *finders_.front();
    const std::lock_guard lock(*finder.mutex);
    // The whole batch goes as one SQL text under one lock.
    finder.connection->execute(keyUsesUpdate(uses).c_str());
}

} // namespace service
