#include "http/page_route.h"

#include "http/attachment_disposition.h"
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

Answer countdownPage(const Request& request, CountdownStore& store, std::string_view publicUrl,
                     PageForm form) {
    const auto countdown = store.find(request.id);
    if (!countdown) {
        return countdownNotFound();
    }
    const std::string base(publicUrl);
    const PageLinks links{base + countdownPath(calendarPathPattern, request.id),
                          base + countdownPath(downloadPathPattern, request.id)};
    Answer page{200,
                renderCountdownPage(*countdown, links),
                "text/html; charset=utf-8",
                {{"Content-Security-Policy", countdownPagePolicy()},
                 // What frame-ancestors says, for browsers that predate it.
                 {"X-Frame-Options", "DENY"}},
                false};
    if (form == PageForm::download) {
        page.headers.emplace_back("Content-Disposition",
                                  attachmentDisposition(countdown->name, ".html"));
    }
    return cacheable(request, std::move(page));
}

} // namespace service
