#include "http/page_route.h"

#include "core/random_token.h"
#include "page/countdown_page.h"

namespace service {

std::string pagePath(std::string_view id) {
    const std::size_t mark = pagePathPattern.find("{id}");
    return std::string(pagePathPattern.substr(0, mark)) + std::string(id) +
           std::string(pagePathPattern.substr(mark + 4));
}

Answer countdownPage(const Request& request, CountdownStore& store) {
    const auto countdown = store.find(request.id);
    if (!countdown) {
        return {404, "No countdown has this address.\n", textType, {}, false};
    }
    const std::string nonce = randomToken();
    return {200,
            renderCountdownPage(*countdown, nonce),
            "text/html; charset=utf-8",
            {{"Content-Security-Policy", countdownPagePolicy(nonce)},
             // What frame-ancestors says, for browsers that predate it.
             {"X-Frame-Options", "DENY"}},
            false};
}

} // namespace service
