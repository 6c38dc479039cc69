#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace service {

// A new countdown's id: 32 lower-case hex digits, like the fully random ids handed out before.
// The first 8 are its creation time in seconds (32 bits, big-endian), so that the countdowns of one
// batch land next to each other in the table's index instead of on as many pages; the other 24
// are 96 bits from the cryptographic generator, which keep it unguessable.
std::string
newCountdownId(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The creation time that a new id's first 8 hex digits hold. Ids handed out before them were
// random throughout: theirs is an arbitrary time, but always the same one.
std::chrono::sys_seconds countdownCreationTime(std::string_view id);

} // namespace service
