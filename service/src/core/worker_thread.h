#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace service {

// A thread that an object runs for itself until the object goes. The object's mutex guards the
// object's state and the stop request alike; stopping sets the request under that mutex, wakes
// the thread through the object's condition variable and waits for the thread to end. Declared
// after the members its thread uses, it starts once they exist and ends before they go.
class WorkerThread {
public:
    WorkerThread(std::mutex& mutex, std::condition_variable& wake, std::function<void()> run);
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Read with the mutex held.
    bool stopping() const { return stopping_; }

private:
    std::mutex& mutex_;
    std::condition_variable& wake_;
    bool stopping_ = false;
    std::thread thread_; // last: starts once the stop request exists
};

// Names the calling thread (at most 15 characters), as ps, top and perf show it.
void nameThisThread(const char* name);

} // namespace service
