/*
 * Makes ids whose leading digits are the batch's time, and reads that time back. The fixed width
 * makes later batches sort after earlier ones as text.
 */
#include "store/countdown_id.h"

#include "core/random_token.h"

#include <cstdint>

namespace service {

CountdownIdBatch::CountdownIdBatch(std::chrono::system_clock::time_point now) {
    static constexpr char digits[] = "0123456789abcdef";
    const auto seconds = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
    prefix_.assign(8, '0');
    for (int i = 0; i < 8; ++i) {
        // Highest four bits first: 1700000000 seconds gives "6553f100".
        prefix_[static_cast<std::size_t>(i)] = digits[(seconds >> (28 - 4 * i)) & 0xF];
    }
    prefix_ += randomToken().substr(0, 8);
}

std::string CountdownIdBatch::next() const {
    // 16 shared digits and 24 fresh ones make 40.
    return prefix_ + randomToken().substr(0, 24);
}

std::chrono::sys_seconds countdownCreationTime(std::string_view id) {
    std::uint32_t seconds = 0;
    for (std::size_t i = 0; i < 8 && i < id.size(); ++i) {
        const char c = id[i];
        // Expects lower-case hex digits; an id shorter than 8 digits yields a smaller number.
        seconds = seconds << 4 | static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return std::chrono::sys_seconds{std::chrono::seconds{seconds}};
}

} // namespace service
