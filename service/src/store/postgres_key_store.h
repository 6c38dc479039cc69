#pragma once

#include "store/key_store.h"

#include <functional>
#include <memory>
#include <mutex>

namespace service {

struct PostgresHosts;
struct PostgresConnection;

// The keys in PostgreSQL, on a connection of their own; a call that finds it broken runs once
// more on a new one.
class PostgresKeyStore : public KeyStore {
public:
    PostgresKeyStore(std::shared_ptr<PostgresHosts> hosts, StoreTimeouts timeouts,
                     std::function<void(PostgresConnection&)> onOpen = {});
    ~PostgresKeyStore() override;

    std::optional<StoredKey> findByHash(const std::string& hash) override;
    std::vector<StoredKey> list() override;
    void add(const StoredKey& key, const std::string& hash) override;
    bool revoke(const std::string& name, const std::string& time) override;
    void recordUses(const std::vector<std::pair<std::int64_t, std::string>>& uses) override;

private:
    template <typename Call> auto retriedOnce(Call call);

    std::mutex mutex_;
    std::unique_ptr<PostgresConnection> connection_;
};

} // namespace service
