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

struct HeadFault {
    int status;
    std::string message;
};

// Why the request's head is refused, or nothing when it is sound. Each of these is answered at
// once and the connection closed, since where its body ends, or what it means, is in doubt:
// - 400 for a field name that is not a token (a space or a tab before the colon, which the
//   engine leaves in the name, so that such a Content-Length would go unseen; or a folded line,
//   which it glues onto the name before it), a line break in a value, an HTTP/1.1 request
//   without exactly one Host, and a body whose length two parties could read differently
//   (Content-Length values that differ, or Content-Length together with Transfer-Encoding),
//   which could hide a second request;
// - 501 for a transfer coding other than chunked.
std::optional<HeadFault> headFault(const HeaderFields& fields, std::string_view version);

// Whether the body announced by Content-Length is larger than `limit`, or too large to count.
bool announcesMoreThan(const HeaderFields& fields, std::size_t limit);

} // namespace service
