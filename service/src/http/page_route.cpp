#include "http/page_route.h"

#include "http/cacheable_answer.h"
#include "page/countdown_page.h"

namespace service {

std::string countdownPath(std::string_view pattern, std::string_view id) {
    const std::size_t mark = pattern.find("{id}");
    return std::string(pattern.substr(0, mark)) + std::string(id) +
           std::string(pattern.substr(mark + 4));
}

std::string pagePath(std::string_view id) {
    return countdownPath(pagePathPattern, id);
}

Answer countdownPage(const Request& request, CountdownStore& store, std::string_view publicUrl) {
    const auto countdown = store.find(request.id);
    if (!countdown) {
        return countdownNotFound();
    }
    const PageLinks links{std::string(publicUrl) + countdownPath(calendarPathPattern, request.id)};
    return cacheable(request, {200,
                               renderCountdownPage(*countdown, links),
                               "text/html; charset=utf-8",
                               {{"Content-Security-Policy", countdownPagePolicy()},
                                // What frame-ancestors says, for browsers that predate it.
                                {"X-Frame-Options", "DENY"}},
                               false});
}

} // namespace service
