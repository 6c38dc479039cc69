#include "store/group_commit.h"

#include "core/service_metrics.h"

namespace service {

GroupCommit::GroupCommit(CommitBatch commit)
    : commit_(std::move(commit))
    , writer_(mutex_, queued_, [this] {
        nameThisThread("commit-writer");
        write();
    }) {}

void GroupCommit::add(Countdown countdown, CountdownStore::Added done) {
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back({std::move(countdown), {}, std::move(done)});
        // A busy writer takes the queue when its commit ends; only a waiting one needs a wake-up.
        wake = writerWaiting_;
        // Cleared here, so that further adds before the writer wakes do not notify it again.
        writerWaiting_ = false;
    }
    if (wake) {
        queued_.notify_one();
    }
}

void GroupCommit::write() {
    std::vector<PendingCountdown> batch;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty()) {
            if (writer_.stopping()) {
                return;
            }
            writerWaiting_ = true;
            queued_.wait(lock, [this] { return !queue_.empty() || writer_.stopping(); });
            writerWaiting_ = false;
            continue;
        }
        const std::size_t count = std::min(queue_.size(), maxBatch);
        batch.assign(std::make_move_iterator(queue_.begin()),
                     std::make_move_iterator(queue_.begin() + static_cast<long>(count)));
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(count));
        lock.unlock();
        StoreFault fault = StoreFault::none;
        const auto started = std::chrono::steady_clock::now();
        try {
            commit_(batch);
        } catch (const StoreError& error) {
            fault = error.fault();
            failures_.report(error.what());
        } catch (const std::exception& error) {
            fault = StoreFault::broken;
            failures_.report(error.what());
        }
        if (fault == StoreFault::none) {
            ServiceMetrics::instance().batchCommitted(batch.size(),
                                                      std::chrono::steady_clock::now() - started);
        } else {
            ServiceMetrics::instance().storeFailed(faultName(fault));
        }
        // Answered here rather than on a thread of their own: each callback only marks its
        // connection to be resumed by its event loop, and one more thread to wake would cost
        // a switch per batch on every write's way.
        for (PendingCountdown& pending : batch) {
            pending.done(fault == StoreFault::none
                             ? AddResult{std::move(pending.id), StoreFault::none}
                             : AddResult{std::nullopt, fault});
        }
        batch = {};
        lock.lock();
    }
}

} // namespace service
