#pragma once

#include "core/worker_thread.h"
#include "store/countdown_store.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace service {

// Whether the store can be reached, asked by a thread of its own, so that a health check never
// waits long on a store that hangs: it gets the store's fresh word when that comes quickly, and
// the word last seen otherwise. The thread also asks on its own now and then, so that the last
// word is recent.
class StoreHealth {
public:
    static constexpr std::chrono::milliseconds answerWithin{100};
    static constexpr std::chrono::milliseconds period{1000};

    // Asks once before it returns.
    explicit StoreHealth(CountdownStore& store);
    StoreHealth(const StoreHealth&) = delete;
    StoreHealth& operator=(const StoreHealth&) = delete;

    // Within answerWithin, whatever the store does.
    bool reachable();

private:
    void refresh();

    CountdownStore& store_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable answered_;
    bool reachable_;
    // Questions asked, and the number of them answered by a look that began after they came.
    std::uint64_t asked_ = 0;
    std::uint64_t lookedFor_ = 0;
    WorkerThread refresher_; // last
};

} // namespace service
