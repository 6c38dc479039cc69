/*
 * Puts a sharded in-memory cache in front of another store. A lookup picks a shard by the id's
 * hash and answers from it while the entry is fresh; otherwise it asks the store and keeps what it
 * finds. In each shard a list holds the entries in order of use and a map finds them by id, both
 * changed together under the shard's lock.
 */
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

// The totals are split evenly: 20000 countdowns and 16 MiB give each of the 8 shards 2500 and 2
// MiB. The minimum of one keeps a total below 8 from rounding down to none.
CachedCountdownStore::CachedCountdownStore(CountdownStore& store, Limits limits)
    : store_(store)
    , shardLimits_{std::max<std::size_t>(1, limits.countdowns / shardCount),
                   limits.bytes / shardCount, limits.recheck} {}

void CachedCountdownStore::add(Countdown countdown, Added done) {
    store_.add(std::move(countdown), std::move(done));
}

std::optional<Countdown> CachedCountdownStore::find(std::string_view id) {
    Shard& shard = shardOf(id);
    {
        const std::lock_guard lock(shard.mutex);
        if (const auto kept = shard.byId.find(id); kept != shard.byId.end()) {
            if (std::chrono::steady_clock::now() - kept->second->read < shardLimits_.recheck) {
                // Splicing moves the node without invalidating the iterator in the map. The read
                // time stays as it was, so frequent hits cannot put off the recheck.
                shard.recent.splice(shard.recent.begin(), shard.recent, kept->second);
                return kept->second->countdown;
            }
            drop(shard, kept->second); // read it afresh: it may have been removed
        }
    }
    // The lock is released by now, so a slow store does not hold up the shard's other readers.
    std::optional<Countdown> found = store_.find(id);
    if (found) {
        keep(shard, id, *found);
    }
    return found;
}

void CachedCountdownStore::forget(const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
        Shard& shard = shardOf(id);
        const std::lock_guard lock(shard.mutex);
        if (const auto kept = shard.byId.find(id); kept != shard.byId.end()) {
            drop(shard, kept->second);
        }
    }
}

void CachedCountdownStore::drop(Shard& shard, std::list<Shard::Entry>::iterator entry) {
    shard.bytes -= bytesOf(entry->id, entry->countdown);
    // The map's key is a view of the entry's own id, so it must go before the list node that owns
    // the text.
    shard.byId.erase(entry->id);
    shard.recent.erase(entry);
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
    shard.recent.push_front({std::string(id), countdown, std::chrono::steady_clock::now()});
    shard.byId.emplace(shard.recent.front().id, shard.recent.begin());
    shard.bytes += bytes;
    // The new entry is at the front and fits both limits alone, so eviction from the back stops
    // before reaching it.
    while (shard.byId.size() > shardLimits_.countdowns || shard.bytes > shardLimits_.bytes) {
        drop(shard, std::prev(shard.recent.end()));
    }
}

} // namespace service
