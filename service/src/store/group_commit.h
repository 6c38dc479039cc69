#pragma once

#include "core/repeat_limited_log.h"
#include "core/worker_thread.h"
#include "store/countdown_store.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace service {

struct PendingCountdown {
    Countdown countdown;
    std::string id; // set by the commit
    CountdownStore::Added done;
};

// Commits countdowns in batches on a writer thread of its own: whatever was queued while the
// previous commit ran goes into the next one. So a burst of writes costs one transaction instead
// of one each, and the request threads never wait for a commit: they queue their countdown and
// go on serving their other connections until it is answered. The writer calls them back itself
// once the batch is on the disk.
class GroupCommit {
public:
    // Stores the whole batch in one transaction and sets every id; throws when that failed.
    using CommitBatch = std::function<void(std::vector<PendingCountdown>& batch)>;

    static constexpr std::size_t maxBatch = 1000;

    // Its destruction commits and answers what is queued, then stops the writer.
    explicit GroupCommit(CommitBatch commit);
    GroupCommit(const GroupCommit&) = delete;
    GroupCommit& operator=(const GroupCommit&) = delete;

    // `done` is called on the writer thread once the countdown's batch is committed or failed,
    // possibly before add() returns.
    void add(Countdown countdown, CountdownStore::Added done);

private:
    void write();

    CommitBatch commit_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::vector<PendingCountdown> queue_;
    bool writerWaiting_ = false;

    RepeatLimitedLog failures_{"cannot store countdowns"};

    WorkerThread writer_; // last: starts once the rest exists
};

} // namespace service
