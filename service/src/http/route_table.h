#pragma once

#include "core/countdown.h"
#include "http/answer.h"
#include "http/request.h"
#include "store/countdown_store.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace service {

// A countdown to store, and the answer once the store has committed it or failed to.
struct StoreThenAnswer {
    Countdown countdown;
    std::function<Answer(const AddResult& stored)> answer;
};

// What a route gives back: an answer now, or one once a countdown is stored.
using Reply = std::variant<Answer, StoreThenAnswer>;

struct Route {
    // A fixed path, or one with "{id}" where a countdown id stands: 32 or 40 lower-case hex
    // digits, followed by the rest of the pattern exactly.
    std::string_view path;
    std::vector<std::string_view> methods;
    std::function<Reply(const Request& request)> handler;
};

// The service's routes. Every request is answered from here: by its route, or with 404 for a
// path that no route takes and 405 for a method that the path's route does not.
class RouteTable {
public:
    explicit RouteTable(std::vector<Route> routes);

    struct Lookup {
        const Route* route = nullptr; // the route for the path and method, if there is one
        std::string_view id;          // the path's countdown id, for a pattern with one
        std::string allowed; // without a route: the path's methods for Allow, or empty (404)
    };
    Lookup find(std::string_view path, std::string_view method) const;

    // The index of the route that takes the path, whatever the method; nothing for none.
    std::optional<std::size_t> routeIndex(std::string_view path) const;
    // Every route's path, in the table's order.
    std::vector<std::string> paths() const;

    // The path as the access log names it: a countdown's id is the key to its page, so only its
    // short hash is written.
    std::string loggedPath(std::string_view path) const;

private:
    std::vector<Route> routes_;
};

} // namespace service
