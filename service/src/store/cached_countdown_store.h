#pragma once

#include "store/countdown_store.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace service {

// A store with the countdowns read most recently kept in memory, so that a page read again is
// served without asking the store. Only countdowns found are kept; an id the store does not know
// is asked for again each time, as another service instance may store it meanwhile. A countdown
// changes only by its removal, which another process or instance may make: a kept countdown is
// served from memory for `recheck` after it was read, then read from the store again, so that a
// removal stops showing within that time everywhere. Bounded both by the number of countdowns and
// by their bytes; the least recently read go first.
class CachedCountdownStore : public CountdownStore {
public:
    struct Limits {
        std::size_t countdowns = 20000;
        std::size_t bytes = 16 << 20;
        std::chrono::steady_clock::duration recheck = std::chrono::seconds(5);
    };

    CachedCountdownStore(CountdownStore& store, Limits limits);
    explicit CachedCountdownStore(CountdownStore& store)
        : CachedCountdownStore(store, Limits{}) {}

    void add(Countdown countdown, Added done) override;
    std::optional<Countdown> find(std::string_view id) override;
    bool reachable() override { return store_.reachable(); }
    KeyStore* keys() override { return store_.keys(); }
    std::optional<std::chrono::sys_seconds> removedAt(std::string_view id) override {
        return store_.removedAt(id);
    }
    // Drops the countdowns from memory at once, for a removal made by this process.
    void forget(const std::vector<std::string>& ids);

private:
    // Each part of the cache has a lock of its own, so that readers rarely meet.
    struct Shard {
        struct Entry {
            std::string id;
            Countdown countdown;
            std::chrono::steady_clock::time_point read; // from the store
        };
        std::mutex mutex;
        std::list<Entry> recent; // most recently read first
        std::unordered_map<std::string_view, std::list<Entry>::iterator> byId;
        std::size_t bytes = 0;
    };
    static constexpr std::size_t shardCount = 8;

    Shard& shardOf(std::string_view id);
    void keep(Shard& shard, std::string_view id, const Countdown& countdown);
    // With the shard's lock held.
    void drop(Shard& shard, std::list<Shard::Entry>::iterator entry);

    CountdownStore& store_;
    const Limits shardLimits_;
    std::array<Shard, shardCount> shards_;
};

} // namespace service
