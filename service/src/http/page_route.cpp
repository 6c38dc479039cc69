/*
 * Builds the answers for a countdown's page, its download and an id that the store does not hold.
 * countdownPage looks the id up first and hands a miss to missingCountdown, which picks 410 or 404
 * by the age of the removal. A hit is rendered with absolute links and goes through cacheable
 * last, when the download's extra header is already on it.
 */
#include "http/page_route.h"

#include "http/attachment_disposition.h"
#include "http/cacheable_answer.h"
#include "page/countdown_page.h"

namespace service {

std::string countdownPath(std::string_view pattern, std::string_view id) {
    // The pattern must hold "{id}", whose length is the 4 below: "/countdown/{id}.ics" splits into
    // "/countdown/" and ".ics". Without the mark, npos + 4 would wrap round to 3 and the tail
    // would start there.
    const std::size_t mark = pattern.find("{id}");
    return std::string(pattern.substr(0, mark)) + std::string(id) +
           std::string(pattern.substr(mark + 4));
}

std::string pagePath(std::string_view id) {
    return countdownPath(pagePathPattern, id);
}

Answer missingCountdown(const Request& request, CountdownStore& store,
                        const ServerSettings& settings) {
    const auto removed = store.removedAt(request.id);
    // A removal exactly keepRemoved old already counts as forgotten and gets 404.
    if (!removed || settings.now() - *removed >= settings.keepRemoved) {
        return countdownNotFound();
    }
    return {410,
            removedCountdownPage(),
            "text/html; charset=utf-8",
            {{"Content-Security-Policy", removedPagePolicy()},
             {"X-Frame-Options", "DENY"},
             {"Cache-Control", "no-store"}},
            false};
}

Answer countdownPage(const Request& request, CountdownStore& store, const ServerSettings& settings,
                     PageForm form) {
    const auto countdown = store.find(request.id);
    if (!countdown) {
        return missingCountdown(request, store, settings);
    }
    const std::string& base = settings.publicUrl;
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
