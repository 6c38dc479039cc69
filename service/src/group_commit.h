#pragma once

#include "countdown_store.h"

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

// Commits countdowns in batches. The writer that finds no commit running leads: it commits what
// is queued, its own countdown included, and goes on with whatever arrived meanwhile; the others
// only queue theirs and return. So a burst of writes costs one transaction instead of one each,
// and a lone write is committed at once on its writer's thread, without a hand-over.
class GroupCommit {
public:
    // Stores the whole batch in one transaction and sets every id; throws when that failed.
    using CommitBatch = std::function<void(std::vector<PendingCountdown>& batch)>;

    static constexpr std::size_t maxBatch = 1000;

    explicit GroupCommit(CommitBatch commit);
    // Waits for a running commit.
    ~GroupCommit();
    GroupCommit(const GroupCommit&) = delete;
    GroupCommit& operator=(const GroupCommit&) = delete;

    // `done` may be called before add() returns, on this thread or on another writer's.
    void add(Countdown countdown, CountdownStore::Added done);

private:
    CommitBatch commit_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<PendingCountdown> queue_;
    bool committing_ = false;
};

} // namespace service
