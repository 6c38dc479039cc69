#pragma once

#include "config/server_settings.h"
#include "http/answer.h"
#include "http/request.h"
#include "store/countdown_store.h"

#include <string>
#include <string_view>

namespace service {

// Where a countdown's page is served, and its calendar file.
inline constexpr std::string_view pagePathPattern = "/countdown/{id}";
inline constexpr std::string_view calendarPathPattern = "/countdown/{id}.ics";
// The same page as a download: a path of its own, since the route table matches paths only, and
// a cache keeps the two answers apart without a Vary.
inline constexpr std::string_view downloadPathPattern = "/countdown/{id}/download";
// The pattern with the id in it.
std::string countdownPath(std::string_view pattern, std::string_view id);
std::string pagePath(std::string_view id);

// GET of a countdown's page, a self-contained HTML document with a policy that lets only its own
// inline style and script run. Pages carry a strong ETag and may be cached for a minute; a
// request whose If-None-Match names the page's tag gets 304 without the page. Its links are made
// absolute on the public URL, so that they still lead there from a saved copy.
// The download form is the same bytes, saved under the countdown's name.
enum class PageForm { shown, download };
Answer countdownPage(const Request& request, CountdownStore& store, const ServerSettings& settings,
                     PageForm form = PageForm::shown);

// What every address of a countdown answers when the store has none of its id: 410 with the
// removed page, never cached, while its removal is kept; else 404.
Answer missingCountdown(const Request& request, CountdownStore& store,
                        const ServerSettings& settings);

} // namespace service
