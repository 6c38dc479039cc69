#pragma once

#include "countdown_store.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace service {

struct PendingCountdown {
    Countdown countdown;
    std::string id; // set by the commit
    CountdownStore::Added done;
};

// Commits countdowns in batches on a thread of its own: all that arrive while one commit runs go
// into the next one, so a burst of writes costs one transaction instead of one each, and no
// request thread ever waits on the disk.
class GroupCommit {
public:
    // Stores the whole batch in one transaction and sets every id; throws when that failed.
    using CommitBatch = std::function<void(std::vector<PendingCountdown>& batch)>;

    static constexpr std::size_t maxBatch = 1000;

    explicit GroupCommit(CommitBatch commit);
    // Commits what is queued, then stops.
    ~GroupCommit();
    GroupCommit(const GroupCommit&) = delete;
    GroupCommit& operator=(const GroupCommit&) = delete;

    void add(Countdown countdown, CountdownStore::Added done);

private:
    void run();

    CommitBatch commit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<PendingCountdown> queue_;
    bool stopping_ = false;
    std::thread thread_; // last: starts once everything above exists
};

} // namespace service
