/*
 * Counts the processors open to this process; hardware_concurrency steps in when that call fails,
 * and its 0 for "unknown" becomes 1.
 */
#include "config/server_settings.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace service {

int defaultThreads() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int count = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                          ? CPU_COUNT(&allowed)
                          : static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(count, 1, 1024);
}

} // namespace service
