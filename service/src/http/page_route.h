#pragma once

#include "http/answer.h"
#include "http/request.h"
#include "store/countdown_store.h"

#include <string>
#include <string_view>

namespace service {

// Where a countdown's page is served.
inline constexpr std::string_view pagePathPattern = "/countdown/{id}";
std::string pagePath(std::string_view id);

// GET of a countdown's page, a self-contained HTML document with a policy that lets only its own
// inline style and script run. Pages carry a strong ETag and may be cached for a minute; a
// request whose If-None-Match names the page's tag gets 304 without the page.
Answer countdownPage(const Request& request, CountdownStore& store);

} // namespace service
