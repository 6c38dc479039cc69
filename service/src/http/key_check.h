#pragma once

#include "config/server_settings.h"
#include "core/repeat_limited_log.h"
#include "core/sha256.h"
#include "core/worker_thread.h"
#include "store/key_store.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace service {

// What a presented key is allowed.
struct KeyVerdict {
    enum class Kind { operatorKey, user, wrong, expired, limited };
    Kind kind = Kind::wrong;
    std::optional<std::int64_t> keyId; // a user's key: its row
    std::string logName;               // the access log's key field; empty: "-"
    int retryAfterSeconds = 0;         // limited: when the next countdown is taken
};

// Checks a presented key: the operator's by comparison, a user's by its SHA-256 in the store,
// held in memory for keyCacheSeconds, with a token bucket per key (a minute's worth of
// countdowns, refilled evenly). Each key's last use is kept here and written to the store at
// most once a minute, in one statement for all keys, and once more when this goes.
class KeyCheck {
public:
    KeyCheck(const ServerSettings& settings, KeyStore* keys);
    ~KeyCheck();
    KeyCheck(const KeyCheck&) = delete;
    KeyCheck& operator=(const KeyCheck&) = delete;

    // Throws StoreError when the store cannot be asked.
    KeyVerdict check(std::string_view presented);

private:
    using Clock = std::chrono::system_clock;
    struct Entry {
        StoredKey key;
        Clock::time_point fetched;
        std::optional<std::chrono::sys_days> expires; // the last day it is taken
        double tokens = -1;                           // below 0: not started, a full bucket
        Clock::time_point refilled;
        std::chrono::sys_time<std::chrono::minutes> lastUsed; // written when `used` is set
        bool used = false;
    };
    // A digest is random already: its first bytes are a good hash.
    struct DigestHash {
        std::size_t operator()(const Sha256Digest& digest) const;
    };
    struct Shard {
        std::mutex mutex;
        std::unordered_map<Sha256Digest, Entry, DigestHash> byHash;
    };
    static constexpr std::size_t shardCount = 16;

    void writeUses();

    const ServerSettings& settings_;
    KeyStore* keys_;
    std::array<Shard, shardCount> shards_;
    RepeatLimitedLog failures_{"cannot record the keys' last use", std::chrono::minutes(1)};

    std::mutex writerMutex_;
    std::condition_variable writerWake_;
    WorkerThread writer_; // last: starts once the rest exists
};

} // namespace service
