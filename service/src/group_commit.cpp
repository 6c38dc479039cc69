#include "group_commit.h"

#include <iostream>

namespace service {

GroupCommit::GroupCommit(CommitBatch commit)
    : commit_(std::move(commit))
    , thread_([this] { run(); }) {}

GroupCommit::~GroupCommit() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void GroupCommit::add(Countdown countdown, CountdownStore::Added done) {
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back({std::move(countdown), {}, std::move(done)});
    }
    wake_.notify_one();
}

void GroupCommit::run() {
    std::vector<PendingCountdown> batch;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) {
                return; // stopping, and nothing left to commit
            }
            const std::size_t count = std::min(queue_.size(), maxBatch);
            batch.assign(std::make_move_iterator(queue_.begin()),
                         std::make_move_iterator(queue_.begin() + static_cast<long>(count)));
            queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(count));
        }
        bool committed = false;
        try {
            commit_(batch);
            committed = true;
        } catch (const std::exception& error) {
            std::cerr << "nortavel-service: cannot store " << batch.size()
                      << " countdowns: " << error.what() << '\n';
        }
        for (PendingCountdown& pending : batch) {
            pending.done(committed ? std::optional(std::move(pending.id)) : std::nullopt);
        }
        batch.clear();
    }
}

} // namespace service
