/*
 * Keeps the users' keys in PostgreSQL over a small set of connections, each guarded by a mutex.
 * The calls that reach the database hand retriedOnce a lambda, which sends one statement and turns
 * its rows into keys while the connection is still locked. Reads spread over the connections,
 * while writes queue on the first.
 */
#include "store/postgres_key_store.h"

#include "core/thread_slot.h"
#include "store/key_rows.h"
#include "store/postgres_connection.h"

#include <algorithm>

namespace service {
namespace {

// A NULL has length 0 and so reads as "", which storedKey expects.
std::string cell(const PGresult* result, int row, int column) {
    return std::string(PQgetvalue(result, row, column),
                       static_cast<std::size_t>(PQgetlength(result, row, column)));
}

} // namespace

// At least one slot is made, because retriedOnce takes a remainder by their number and writes use
// slot 0.
PostgresKeyStore::PostgresKeyStore(std::shared_ptr<PostgresHosts> hosts, StoreTimeouts timeouts,
                                   std::function<void(PostgresConnection&)> onOpen,
                                   int connections) {
    for (int i = 0; i < std::max(1, connections); ++i) {
        auto slot = std::make_unique<Slot>();
        slot->connection = std::make_unique<PostgresConnection>(hosts, timeouts, onOpen);
        slots_.push_back(std::move(slot));
    }
}

// Defaulted here, where PostgresConnection is complete, as the slots' unique_ptrs need to delete
// it.
PostgresKeyStore::~PostgresKeyStore() = default;

template <typename Call> auto PostgresKeyStore::retriedOnce(Call call, bool write) {
    const std::size_t first = write ? 0 : threadSlot() % slots_.size();
    std::unique_lock<std::mutex> lock;
    Slot* slot = nullptr;
    // A read tries each slot without waiting, from its thread's own. With 2 slots and thread slot
    // 3 it tries 1, then 0, and if both are busy waits for 1 below.
    for (std::size_t i = 0; i < slots_.size() && !lock && !write; ++i) {
        slot = slots_[(first + i) % slots_.size()].get();
        lock = std::unique_lock(slot->mutex, std::try_to_lock);
    }
    if (!lock) {
        slot = slots_[first].get();
        lock = std::unique_lock(slot->mutex);
    }
    PostgresConnection& connection = *slot->connection;
    // Outside the try, so a server that cannot be reached is not tried twice in one call.
    connection.reopenIfBroken();
    try {
        return call(connection);
    } catch (const StoreError&) {
        if (!connection.broken()) {
            throw; // the server answered: the same call would fail again
        }
    }
    // The call runs a second time here, so it must not use up what it captured; a second failure
    // goes to the caller.
    connection.open();
    return call(connection);
}

std::optional<StoredKey> PostgresKeyStore::findByHash(const std::string& hash) {
    static const std::string sql = keyFindByHash('$');
    return retriedOnce([&hash](PostgresConnection& connection) -> std::optional<StoredKey> {
        // run() asks for binary results, so storedKey can parse the numbers only if the statement
        // selects them as text.
        const PostgresResult found = connection.run(sql, {hash}, {0});
        if (PQntuples(found.get()) == 0) {
            return std::nullopt;
        }
        return storedKey([&found](int column) { return cell(found.get(), 0, column); }, false);
    });
}

std::vector<StoredKey> PostgresKeyStore::list() {
    return retriedOnce([](PostgresConnection& connection) {
        const PostgresResult rows = connection.execute(keyList().c_str());
        std::vector<StoredKey> keys;
        for (int row = 0; row < PQntuples(rows.get()); ++row) {
            keys.push_back(storedKey(
                [&rows, row](int column) { return cell(rows.get(), row, column); }, true));
        }
        return keys;
    });
}

void PostgresKeyStore::add(const StoredKey& key, const std::string& hash) {
    // Lives outside the lambda because run() takes views, which must stay valid for both tries.
    const std::string perMinute = std::to_string(key.perMinute);
    retriedOnce(
        [&](PostgresConnection& connection) {
            // A default string_view has null data, which libpq sends as NULL; a view of the empty
            // string would send "" instead.
            connection.run(
                keyInsert('$'),
                {key.name, hash, key.created,
                 key.expires.empty() ? std::string_view() : std::string_view(key.expires),
                 perMinute},
                {0, 0, 0, 0, 0});
            return true;
        },
        true);
}

bool PostgresKeyStore::revoke(const std::string& name, const std::string& time) {
    return retriedOnce(
        [&](PostgresConnection& connection) {
            return PQntuples(connection.run(keyRevoke('$'), {name, time}, {0, 0}).get()) > 0;
        },
        true);
}

void PostgresKeyStore::recordUses(const std::vector<std::pair<std::int64_t, std::string>>& uses) {
    if (uses.empty()) {
        return;
    }
    // execute() binds no parameters, so the ids and times stand in the statement's text, which
    // both tries share.
    const std::string sql = keyUsesUpdate(uses);
    retriedOnce(
        [&sql](PostgresConnection& connection) {
            connection.execute(sql.c_str());
            return true;
        },
        true);
}

} // namespace service
