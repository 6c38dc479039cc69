/*
 * Queues countdowns under a mutex and lets one calling thread at a time commit them, batch by
 * batch, until the queue is empty. The lock is released during the commit and the callbacks, so
 * other callers can queue theirs meanwhile.
 */
#include "group_commit.h"

#include <iostream>

namespace service {

GroupCommit::GroupCommit(CommitBatch commit)
    : commit_(std::move(commit)) {}

GroupCommit::~GroupCommit() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !committing_; });
}

void GroupCommit::add(Countdown countdown, CountdownStore::Added done) {
    std::unique_lock lock(mutex_);
    queue_.push_back({std::move(countdown), {}, std::move(done)});
    if (committing_) {
        return; // the running commit's leader takes it next
    }
    committing_ = true;
    std::vector<PendingCountdown> batch;
    while (!queue_.empty()) {
        // With 2500 queued, the rounds take 1000, 1000 and 500, in order of arrival.
        const std::size_t count = std::min(queue_.size(), maxBatch);
        batch.assign(std::make_move_iterator(queue_.begin()),
                     std::make_move_iterator(queue_.begin() + static_cast<long>(count)));
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(count));
        lock.unlock();
        bool committed = false;
        try {
            commit_(batch);
            committed = true;
        } catch (const std::exception& error) {
            std::cerr << "nortavel-service: cannot store " << batch.size()
                      << " countdowns: " << error.what() << '\n';
        }
        // The lock is not held here, so a callback may call add() itself: it finds committing_
        // set, queues its countdown and returns.
        for (PendingCountdown& pending : batch) {
            pending.done(committed ? std::optional(std::move(pending.id)) : std::nullopt);
        }
        batch.clear();
        lock.lock();
    }
    committing_ = false;
    idle_.notify_all();
}

} // namespace service
