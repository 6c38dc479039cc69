/*
 * Lets callers wait briefly for a background look at the store: reachable() takes a number from
 * asked_ and wakes refresh(), which looks and then publishes the result with the highest number it
 * covers.
 */
#include "http/store_health.h"

namespace service {

StoreHealth::StoreHealth(CountdownStore& store)
    : store_(store)
    , reachable_(store.reachable())
    , refresher_(mutex_, wake_, [this] { refresh(); }) {}

bool StoreHealth::reachable() {
    std::unique_lock lock(mutex_);
    const std::uint64_t question = ++asked_;
    wake_.notify_all();
    answered_.wait_for(lock, answerWithin, [&] { return lookedFor_ >= question; });
    return reachable_;
}

void StoreHealth::refresh() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait_for(lock, period,
                       [this] { return refresher_.stopping() || asked_ > lookedFor_; });
        if (refresher_.stopping()) {
            return;
        }
        // Read before the look: if 3 are asked now and a fourth comes during it, lookedFor_
        // becomes 3 and another look follows at once.
        const std::uint64_t questions = asked_;
        // A waiter in reachable() needs the mutex back even to time out, so it must not be held
        // while the store may hang.
        lock.unlock();
        const bool seen = store_.reachable();
        lock.lock();
        reachable_ = seen;
        lookedFor_ = questions;
        answered_.notify_all();
    }
}

} // namespace service
