/*
 * Sorts a path into a route by exact comparison or, for a page, by prefix, length and digits,
 * tells which methods a route takes, and hashes what follows the page prefix for the log.
 */
#include "http/routes.h"

#include "http/countdown_log_name.h"

namespace service {

Route routeOf(std::string_view path) {
    if (path == wire::createPath) {
        return Route::create;
    }
    if (path == wire::healthPath) {
        return Route::health;
    }
    // The length check also keeps out an empty id, in which the digit search would find nothing
    // wrong.
    if (path.starts_with(pagePrefix) && path.size() == pagePrefix.size() + 32 &&
        path.find_first_not_of("0123456789abcdef", pagePrefix.size()) == std::string_view::npos) {
        return Route::page;
    }
    return Route::none;
}

const char* allowedMethods(Route route) {
    // Route::none falls on the GET side too, here and in allows, and the two must stay in step.
    return route == Route::create ? "POST" : "GET, HEAD";
}

bool allows(Route route, std::string_view method) {
    return route == Route::create ? method == "POST" : method == "GET" || method == "HEAD";
}

std::string loggedPath(std::string_view path) {
    if (!path.starts_with(pagePrefix)) {
        return std::string(path);
    }
    return std::string(pagePrefix) + countdownLogName(path.substr(pagePrefix.size()));
}

} // namespace service
