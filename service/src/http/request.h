#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace service {

// A request as a route sees it, once its body is in.
struct Request {
    std::string_view method;
    std::string_view path; // without the query
    std::string_view id;   // the countdown id in the path, for a route that takes one
    std::string_view body;
    // A header's value; nothing when the request has no such header.
    std::function<std::optional<std::string_view>(std::string_view name)> header;
    // Where a route names the key the request came with, for the access log; may be null.
    std::string* loggedKey = nullptr;
};

} // namespace service
