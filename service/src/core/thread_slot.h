#pragma once

#include <atomic>

namespace service {

// A number of the calling thread's own, the same on every call: each request thread keeps to one
// of a store's reader connections, so threads rarely meet on a lock.
inline unsigned threadSlot() {
    static std::atomic<unsigned> next{0};
    thread_local const unsigned slot = next++;
    return slot;
}

} // namespace service
