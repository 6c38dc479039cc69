#pragma once

#include "core/worker_thread.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace service {

// Lines for a file descriptor (the access log on standard error), written by a thread of its own:
// the lines that arrive within a few milliseconds go out in one write, instead of a system call
// for each request. Lines of different threads never mix. A writer that falls more than
// `maxPendingBytes` behind makes the callers wait, as a blocking write would.
class BatchedLineWriter {
public:
    static constexpr std::size_t maxPendingBytes = 1 << 20;
    static constexpr std::chrono::milliseconds pause{5}; // between two writes

    // Its destruction writes what is pending first.
    explicit BatchedLineWriter(int descriptor);
    BatchedLineWriter(const BatchedLineWriter&) = delete;
    BatchedLineWriter& operator=(const BatchedLineWriter&) = delete;

    // Adds the line and its line end.
    void write(std::string_view line);

private:
    void run();

    const int descriptor_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string pending_;
    WorkerThread writer_; // last
};

} // namespace service
