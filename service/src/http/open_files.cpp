/*
 * Raises the descriptor limit and reads it back; called in that order, the second shows the raised
 * value.
 */
#include "http/open_files.h"

#include <sys/resource.h>

#include <algorithm>

namespace service {

void raiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int openFileLimit() {
    rlimit limit{};
    // An unreadable or unlimited limit counts as 2^20, which fits an int.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 1 << 20;
    }
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
}

} // namespace service
