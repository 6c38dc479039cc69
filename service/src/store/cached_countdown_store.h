#pragma once

#include "store/countdown_store.h"

#include <array>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace service {

// A store with the countdowns read most recently kept in memory: a countdown never changes once
// stored, so its page can be served again without asking the store. Only countdowns found are
// kept; an id the store does not know is asked for again each time, as another service instance
// may store it meanwhile. Bounded both by the number of countdowns and by their bytes; the least
// recently read go first.
class CachedCountdownStore : public CountdownStore {
public:
    struct Limits {
        std::size_t countdowns = 20000;
        std::size_t bytes = 16 << 20;
    };

    CachedCountdownStore(CountdownStore& store, Limits limits);
    explicit CachedCountdownStore(CountdownStore& store)
        : CachedCountdownStore(store, Limits{}) {}

    void add(Countdown countdown, Added done) override;
    std::optional<Countdown> find(std::string_view id) override;
    bool reachable() override { return store_.reachable(); }
    KeyStore* keys() override { return store_.keys(); }

private:
    // Each part of the cache has a lock of its own, so that readers rarely meet.
    struct Shard {
        using Entry = std::pair<std::string, Countdown>;
        std::mutex mutex;
        std::list<Entry> recent; // most recently read first
        std::unordered_map<std::string_view, std::list<Entry>::iterator> byId;
        std::size_t bytes = 0;
    };
    static constexpr std::size_t shardCount = 8;

    Shard& shardOf(std::string_view id);
    void keep(Shard& shard, std::string_view id, const Countdown& countdown);

    CountdownStore& store_;
    const Limits shardLimits_;
    std::array<Shard, shardCount> shards_;
};

} // namespace service
