#include "http/key_check.h"

#include "core/keys_match.h"
#include "core/sha256.h"
#include "core/time_zone.h"
#include "core/wall_clock.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace service {
namespace {

// The day of a "yyyy-MM-dd" text; nothing for an empty one. The store holds only texts that
// `key add` checked.
std::optional<std::chrono::sys_days> dayOf(const std::string& text) {
    const auto date = parseDateText(text);
    if (!date) {
        return std::nullopt;
    }
    return std::chrono::sys_days(*date);
}

} // namespace

KeyCheck::KeyCheck(const ServerSettings& settings, KeyStore* keys)
    : settings_(settings)
    , keys_(keys)
    , writer_(writerMutex_, writerWake_, [this] {
        std::unique_lock lock(writerMutex_);
        while (!writer_.stopping()) {
            writerWake_.wait_for(lock, std::chrono::minutes(1),
                                 [this] { return writer_.stopping(); });
            lock.unlock();
            writeUses();
            lock.lock();
        }
    }) {}

KeyCheck::~KeyCheck() = default;

std::size_t KeyCheck::DigestHash::operator()(const Sha256Digest& digest) const {
    std::size_t hash = 0;
    std::memcpy(&hash, digest.data(), sizeof hash);
    return hash;
}

KeyVerdict KeyCheck::check(std::string_view presented) {
    using Kind = KeyVerdict::Kind;
    if (keysMatch(presented, settings_.apiKey)) {
        return {Kind::operatorKey, std::nullopt, std::string(operatorKeyName), 0};
    }
    // Anything else than a user's key is not looked up: its form alone refuses it.
    if (!keys_ || presented.size() != userKeyLength || !presented.starts_with(userKeyPrefix)) {
        return {};
    }
    // The store is asked by the hash, so the time a refusal takes tells nothing of the keys.
    const Sha256Digest hash = sha256(presented);
    Shard& shard = shards_[DigestHash{}(hash) % shardCount];
    const auto now = settings_.now();
    const auto held = std::chrono::seconds(settings_.keyCacheSeconds);
    std::unique_lock lock(shard.mutex);
    auto entry = shard.byHash.find(hash);
    if (entry == shard.byHash.end() || now - entry->second.fetched >= held ||
        now < entry->second.fetched) {
        lock.unlock();
        // Unknown keys are not held: one added meanwhile is taken at once.
        const std::optional<StoredKey> found = keys_->findByHash(hexDigits(hash));
        lock.lock();
        if (!found) {
            shard.byHash.erase(hash);
            return {};
        }
        entry = shard.byHash.try_emplace(hash).first;
        entry->second.key = *found;
        entry->second.fetched = now;
        entry->second.expires = dayOf(found->expires);
    }
    Entry& heldKey = entry->second;
    const StoredKey& key = heldKey.key;
    if (!key.revoked.empty()) {
        return {Kind::wrong, std::nullopt, key.name, 0};
    }
    if (heldKey.expires && std::chrono::floor<std::chrono::days>(now) > *heldKey.expires) {
        return {Kind::expired, std::nullopt, key.name, 0};
    }
    const double rate = key.perMinute > 0 ? key.perMinute : settings_.keyRatePerMinute;
    if (heldKey.tokens < 0) {
        heldKey.tokens = rate;
        heldKey.refilled = now;
    } else if (now > heldKey.refilled) {
        const double elapsed = std::chrono::duration<double>(now - heldKey.refilled).count();
        heldKey.tokens = std::min(rate, heldKey.tokens + elapsed * rate / 60);
        heldKey.refilled = now;
    }
    if (heldKey.tokens < 1 - 1e-9) {
        // Both with a little room, so that rounding never costs a countdown or adds a second.
        const int wait = static_cast<int>(std::ceil((1 - heldKey.tokens) * 60 / rate - 1e-6));
        return {Kind::limited, key.id, key.name, std::max(1, wait)};
    }
    heldKey.tokens -= 1;
    const auto minute = std::chrono::floor<std::chrono::minutes>(now);
    if (heldKey.lastUsed != minute) {
        heldKey.lastUsed = minute;
        heldKey.used = true;
    }
    return {Kind::user, key.id, key.name, 0};
}

void KeyCheck::writeUses() {
    if (!keys_) {
        return;
    }
    std::vector<std::pair<std::int64_t, std::string>> uses;
    for (Shard& shard : shards_) {
        const std::lock_guard lock(shard.mutex);
        for (auto& [hash, entry] : shard.byHash) {
            if (entry.used) {
                // "yyyy-MM-ddTHH:mmZ"
                uses.emplace_back(entry.key.id,
                                  utcText(std::chrono::sys_seconds(entry.lastUsed)).substr(0, 16) +
                                      "Z");
                entry.used = false;
            }
        }
    }
    try {
        keys_->recordUses(uses);
    } catch (const std::exception& error) {
        failures_.report(error.what());
    }
}

} // namespace service
