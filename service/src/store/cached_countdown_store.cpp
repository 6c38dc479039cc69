#include "store/cached_countdown_store.h"

#include "store/countdown_columns.h"

#include <functional>

namespace service {
namespace {

// What one kept countdown costs: its texts and about as much again for the list, map and strings.
std::size_t bytesOf(std::string_view id, const Countdown& countdown) {
    return 256 + id.size() + countdownTextBytes(countdown);
}

} // namespace

CachedCountdownStore::CachedCountdownStore(CountdownStore& store, Limits limits)
    : store_(store)
    , shardLimits_{std::max<std::size_t>(1, limits.countdowns / shardCount),
                   limits.bytes / shardCount} {}

void CachedCountdownStore::add(Countdown countdown, Added done) {
    store_.add(std::move(countdown), std::move(done));
}

std::optional<Countdown> CachedCountdownStore::find(std::string_view id) {
    Shard& shard = shardOf(id);
    {
        const std::lock_guard lock(shard.mutex);
        if (const auto kept = shard.byId.find(id); kept != shard.byId.end()) {
            shard.recent.splice(shard.recent.begin(), shard.recent, kept->second);
            return kept->second->second;
        }
    }
    std::optional<Countdown> found = store_.find(id);
    if (found) {
        keep(shard, id, *found);
    }
    return found;
}

CachedCountdownStore::Shard& CachedCountdownStore::shardOf(std::string_view id) {
    return shards_[std::hash<std::string_view>{}(id) % shardCount];
}

void CachedCountdownStore::keep(Shard& shard, std::string_view id, const Countdown& countdown) {
    const std::size_t bytes = bytesOf(id, countdown);
    if (bytes > shardLimits_.bytes) {
        return;
    }
    const std::lock_guard lock(shard.mutex);
    if (shard.byId.contains(id)) {
        return; // another reader kept it meanwhile
    }
    shard.recent.emplace_front(std::string(id), countdown);
    shard.byId.emplace(shard.recent.front().first, shard.recent.begin());
    shard.bytes += bytes;
    while (shard.byId.size() > shardLimits_.countdowns || shard.bytes > shardLimits_.bytes) {
        const Shard::Entry& oldest = shard.recent.back();
        shard.bytes -= bytesOf(oldest.first, oldest.second);
        shard.byId.erase(oldest.first);
        shard.recent.pop_back();
    }
}

} // namespace service
