#pragma once

#include "wire/countdown_api.h"

#include <string>
#include <string_view>

namespace service {

// The service's three routes: the API that creates a countdown, a countdown's page, the health
// check.
inline constexpr std::string_view pagePrefix = "/countdown/";

enum class Route { create, page, health, none };

// A page's path names 32 lower-case hexadecimal digits.
Route routeOf(std::string_view path);
// For the Allow header of a 405.
const char* allowedMethods(Route route);
bool allows(Route route, std::string_view method);

// The path as logged: a countdown's id is the key to its page, so only its short hash is named.
std::string loggedPath(std::string_view path);

} // namespace service
