/*
 * Collects lines in a shared buffer that one thread writes to a descriptor. Callers append under
 * the mutex; the thread swaps the buffer for an empty one and writes with the mutex released, so
 * callers can go on meanwhile. One condition variable serves new lines, freed room and the stop
 * request, hence notify_all().
 */
#include "http/batched_line_writer.h"

#include "core/write_all.h"

namespace service {

BatchedLineWriter::BatchedLineWriter(int descriptor)
    : descriptor_(descriptor)
    , writer_(mutex_, changed_, [this] { run(); }) {}

void BatchedLineWriter::write(std::string_view line) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return pending_.size() < maxPendingBytes || writer_.stopping(); });
    // Only the line that ends the emptiness has to wake the thread; later ones join a buffer it
    // already has reason to take.
    const bool wasEmpty = pending_.empty();
    pending_ += line;
    pending_ += '\n';
    lock.unlock();
    if (wasEmpty) {
        changed_.notify_all();
    }
}

void BatchedLineWriter::run() {
    std::string writing;
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !pending_.empty() || writer_.stopping(); });
        if (pending_.empty()) {
            return; // stopping, with everything written
        }
        writing.swap(pending_);
        lock.unlock();
        changed_.notify_all(); // room for callers that wait
        writeAll(descriptor_, writing);
        writing.clear();
        lock.lock();
        // Lines arriving meanwhile go out together in the next write.
        changed_.wait_for(lock, pause, [this] { return writer_.stopping(); });
    }
}

} // namespace service
