/*
 * Collects length and byte differences in one value, with no early exit.
 */
#include "core/keys_match.h"

#include <cstddef>

namespace service {

bool keysMatch(std::string_view given, std::string_view expected) {
    unsigned difference = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Wrapping keeps the index inside given; an empty one would divide by zero.
        const char other = given.empty() ? '\0' : given[i % given.size()];
        difference |= static_cast<unsigned char>(other ^ expected[i]);
    }
    return difference == 0;
}

} // namespace service
