#pragma once

#include "store/key_store.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace service {

struct PostgresHosts;
struct PostgresConnection;

// The keys in PostgreSQL, on `connections` connections of their own, each opened at its first
// use, so that lookups rarely wait for each other; a call that finds its connection broken runs
// once more on a new one.
class PostgresKeyStore : public KeyStore {
public:
    PostgresKeyStore(std::shared_ptr<PostgresHosts> hosts, StoreTimeouts timeouts,
                     std::function<void(PostgresConnection&)> onOpen = {}, int connections = 1);
    ~PostgresKeyStore() override;

    std::optional<StoredKey> findByHash(const std::string& hash) override;
    std::vector<StoredKey> list() override;
    void add(const StoredKey& key, const std::string& hash) override;
    bool revoke(const std::string& name, const std::string& time) override;
    void recordUses(const std::vector<std::pair<std::int64_t, std::string>>& uses) override;

private:
    struct Slot {
        std::mutex mutex;
        std::unique_ptr<PostgresConnection> connection;
    };
    // Runs `call` on a free connection, the first for writes.
    template <typename Call> auto retriedOnce(Call call, bool write = false);

    std::vector<std::unique_ptr<Slot>> slots_;
};

} // namespace service
