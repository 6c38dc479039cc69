#pragma once

#include "core/repeat_limited_log.h"
#include "core/wall_clock.h"
#include "store/countdown_store.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace service {

struct ExpirySettings {
    // Countdowns whose moment passed more than this long ago are removed; none: kept forever.
    std::optional<std::chrono::days> keepPassed;
    // A removed countdown's id is forgotten this long after its removal, when its pages turn
    // from 410 to 404.
    std::chrono::days keepRemoved{30};
    // Rows removed or forgotten per transaction: each holds the writer only briefly.
    int batch = 200;
    // Between two batches, so that the writer's other users always get their turn.
    std::chrono::milliseconds pause{10};
    // Between the passes of the background thread.
    std::chrono::steady_clock::duration interval = std::chrono::minutes(10);
    WallClockNow now = systemWallClock();
    // Called after each batch of expired countdowns with their ids, on the thread of the pass.
    std::function<void(const std::vector<std::string>& removed)> expired;
};

// Removes the countdowns past their window and forgets removed ids past theirs, in small batches,
// in passes: one at start and then one every interval on a thread of its own, or only when asked.
class CountdownExpiry {
public:
    enum class Start { background, onRequest };
    CountdownExpiry(RemovableCountdownStore& store, ExpirySettings settings,
                    Start start = Start::background);
    // Waits for a running pass to end.
    ~CountdownExpiry();
    CountdownExpiry(const CountdownExpiry&) = delete;
    CountdownExpiry& operator=(const CountdownExpiry&) = delete;

    struct Pass {
        int expired = 0;
        int expiryBatches = 0;
        int purged = 0;
    };
    // One pass on the caller's thread; throws what the store throws. Ends early when the
    // expiry is going.
    Pass runPass();

private:
    void runPasses();
    // Waits for the pause between batches; false when the expiry is going.
    bool pauseGoesOn();

    RemovableCountdownStore& store_;
    const ExpirySettings settings_;
    std::mutex passMutex_;  // one pass at a time
    bool prepared_ = false; // the store's index for expiry is there
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    RepeatLimitedLog failures_{"expiry", std::chrono::minutes(10)};
    std::thread thread_; // last: starts once the rest exists
};

} // namespace service
