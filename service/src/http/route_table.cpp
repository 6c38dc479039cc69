/*
 * Matches paths against an ordered list of routes and names paths for the access log. find,
 * routeIndex and loggedPath all go through matchPath, so they agree on what a route takes. Nothing
 * here changes the list after construction. A Lookup points into the table, and its id into the
 * caller's path, so both must outlive it.
 */
#include "http/route_table.h"

#include "http/countdown_log_name.h"

#include <optional>

namespace service {
namespace {

constexpr std::string_view idMark = "{id}";

bool isIdLength(std::size_t length) {
    return length == 32 || length == 40;
}

// The id that `path` holds where `pattern` has "{id}"; nothing when the path does not match.
// A pattern without "{id}" matches only itself, with an empty id.
std::optional<std::string_view> matchPath(std::string_view pattern, std::string_view path) {
    const std::size_t mark = pattern.find(idMark);
    if (mark == std::string_view::npos) {
        return path == pattern ? std::optional<std::string_view>(std::string_view()) : std::nullopt;
    }
    const std::string_view prefix = pattern.substr(0, mark);
    const std::string_view suffix = pattern.substr(mark + idMark.size());
    if (!path.starts_with(prefix)) {
        return std::nullopt;
    }
    const std::string_view rest = path.substr(prefix.size());
    // When rest is all digits the search gives npos, which min turns into the length of rest.
    // Digits are taken greedily: 32 of them and then ".ics" match "/countdown/{id}.ics", while 33
    // fail on length. A pattern's suffix must therefore not begin with a hex digit.
    const std::size_t idLength = std::min(rest.find_first_not_of("0123456789abcdef"), rest.size());
    if (!isIdLength(idLength) || rest.substr(idLength) != suffix) {
        return std::nullopt;
    }
    return rest.substr(0, idLength);
}

} // namespace

RouteTable::RouteTable(std::vector<Route> routes)
    : routes_(std::move(routes)) {}

RouteTable::Lookup RouteTable::find(std::string_view path, std::string_view method) const {
    Lookup lookup;
    for (const Route& route : routes_) {
        const auto id = matchPath(route.path, path);
        if (!id) {
            continue;
        }
        for (const std::string_view allowed : route.methods) {
            if (allowed == method) {
                return {&route, *id, {}};
            }
            // The search goes on, since a later route may take the same path with another method.
            // Routes for "GET" and "POST" on one path give "GET, POST"; a later hit drops what was
            // gathered.
            lookup.allowed += (lookup.allowed.empty() ? "" : ", ") + std::string(allowed);
        }
    }
    return lookup;
}

std::optional<std::size_t> RouteTable::routeIndex(std::string_view path) const {
    for (std::size_t i = 0; i < routes_.size(); ++i) {
        if (matchPath(routes_[i].path, path)) {
            return i;
        }
    }
    return std::nullopt;
}

std::vector<std::string> RouteTable::paths() const {
    std::vector<std::string> paths;
    for (const Route& route : routes_) {
        paths.emplace_back(route.path);
    }
    return paths;
}

std::string RouteTable::loggedPath(std::string_view path) const {
    std::optional<std::string_view> idPrefix;
    for (const Route& route : routes_) {
        const std::size_t mark = route.path.find(idMark);
        if (mark == std::string_view::npos || !path.starts_with(route.path.substr(0, mark))) {
            continue;
        }
        // Kept even when the match below fails, so that a near miss, such as an id of 31 digits,
        // is still hashed after the loop and not logged in clear.
        idPrefix = route.path.substr(0, mark);
        if (const auto id = matchPath(route.path, path)) {
            return std::string(*idPrefix) + countdownLogName(*id) +
                   std::string(route.path.substr(mark + idMark.size()));
        }
    }
    if (idPrefix) {
        // Whatever follows may be an id with something added: it is hashed whole.
        return std::string(*idPrefix) + countdownLogName(path.substr(idPrefix->size()));
    }
    // No pattern with an id has a prefix that begins this path, so it is logged as it came.
    return std::string(path);
}

} // namespace service
