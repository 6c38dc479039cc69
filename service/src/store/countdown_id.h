#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace service {

// The ids of one committed batch. An id is 40 lower-case hex digits: the batch's time in seconds
// (32 bits, big-endian), a random prefix that the batch's countdowns share (32 bits), then 96 bits
// of its own from the cryptographic generator, which keep it unguessable. So the countdowns of
// one batch land next to each other in the table's index instead of on as many pages, and nothing
// in an id counts what others made. Ids of 32 digits (the time, then 96 random bits) handed out
// before stay valid.
class CountdownIdBatch {
public:
    explicit CountdownIdBatch(
        std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

    std::string next() const;

private:
    std::string prefix_; // the time and the batch's random part
};

// The creation time that a new id's first 8 hex digits hold. Ids handed out before them were
// random throughout: theirs is an arbitrary time, but always the same one.
std::chrono::sys_seconds countdownCreationTime(std::string_view id);

} // namespace service
