#pragma once

#include "store/countdown_store.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace service {

// A user's key is this prefix, which tells it from the operator's at a glance, then 256 random
// bits as URL-safe base64 without padding.
inline constexpr std::string_view userKeyPrefix = "nvk_";
inline constexpr std::size_t userKeyBytes = 32;
inline constexpr std::size_t userKeyLength = userKeyPrefix.size() + (userKeyBytes * 8 + 5) / 6;
// The access log's name of the operator's key, which no user's key may take.
inline constexpr std::string_view operatorKeyName = "operator";

// What the store keeps of a key and finds it by: its SHA-256 as 64 lower-case hex digits. A
// random key of 256 bits needs no slow hash.
std::string keyHash(std::string_view key);

// A user's key as the store keeps it: never the key itself, only the SHA-256 it is found by.
// Times are UTC texts ("yyyy-MM-ddTHH:mm:ssZ", last use to the minute, "yyyy-MM-ddTHH:mmZ");
// an empty text is none.
struct StoredKey {
    std::int64_t id = 0;
    std::string name;
    std::string created;
    std::string expires; // "yyyy-MM-dd", the last day it is taken; empty: never
    int perMinute = 0;   // 0: the service's default rate
    std::string revoked; // when it was revoked; empty: it was not
    std::string lastUsed;
    std::int64_t countdowns = 0; // made with it; counted by list() only
};

// The users' keys, in the database that holds the countdowns, so that every instance sharing it
// sees the same keys. Every call throws a StoreError when the store cannot be used.
class KeyStore {
public:
    virtual ~KeyStore() = default;

    // The key whose SHA-256 (64 lower-case hex digits) this is, revoked or not.
    virtual std::optional<StoredKey> findByHash(const std::string& hash) = 0;
    // Every key by name, each with the number of countdowns made with it.
    virtual std::vector<StoredKey> list() = 0;
    // Adds the key (its name, created, expires and perMinute) by its hash.
    virtual void add(const StoredKey& key, const std::string& hash) = 0;
    // Marks the named key revoked at `time`; false when no key of that name is in use.
    virtual bool revoke(const std::string& name, const std::string& time) = 0;
    // Each key's last use (its row, then the time to the minute), all in one statement; a later
    // time that another instance wrote stays.
    virtual void recordUses(const std::vector<std::pair<std::int64_t, std::string>>& uses) = 0;
};

// The keys of the database at `location` (as openCountdownStore takes it), brought up to this
// service's schema first, on a connection of their own: for the key commands beside a running
// service. Throws std::runtime_error when the database cannot be used.
std::unique_ptr<KeyStore> openKeyStore(const std::string& location, StoreTimeouts timeouts = {});

} // namespace service
