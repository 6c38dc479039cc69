#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace service {

// The request's header fields, name and value, in the order they came.
using HeaderFields = std::vector<std::pair<std::string_view, std::string_view>>;

// Why the body's length is ambiguous, or nothing when it is not. A request whose length two
// parties could read differently (Content-Length values that differ, or Content-Length together
// with Transfer-Encoding) could carry a second request hidden in its body: it is refused with a
// 400 and its connection closed, since where its body ends is unknown.
std::optional<std::string> ambiguousFraming(const HeaderFields& fields);

// Whether the body announced by Content-Length is larger than `limit`, or too large to count.
bool announcesMoreThan(const HeaderFields& fields, std::size_t limit);

} // namespace service
