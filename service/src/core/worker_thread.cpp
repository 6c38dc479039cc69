/*
 * Runs a given function on a thread of its own and, on destruction, requests the stop, wakes the
 * thread and joins it.
 */
#include "core/worker_thread.h"

#include <pthread.h>

namespace service {

WorkerThread::WorkerThread(std::mutex& mutex, std::condition_variable& wake,
                           std::function<void()> run)
    : mutex_(mutex)
    , wake_(wake)
    , thread_(std::move(run)) {}

WorkerThread::~WorkerThread() {
    {
        // Under the mutex, the request cannot fall between the thread's check of stopping() and
        // its wait, where the wake-up would be lost.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void nameThisThread(const char* name) {
    pthread_setname_np(pthread_self(), name);
}

} // namespace service
