/*
 * Answers a request for a countdown's calendar file: it looks the countdown up by the request's
 * id, renders the event and passes the answer through cacheable(), which may turn it into a 304.
 */
#include "http/calendar_route.h"

#include "http/attachment_disposition.h"
#include "http/cacheable_answer.h"
#include "http/page_route.h"
#include "page/countdown_calendar.h"
#include "store/countdown_id.h"

namespace service {

Answer countdownCalendar(const Request& request, CountdownStore& store,
                         const ServerSettings& settings) {
    const auto countdown = store.find(request.id);
    if (!countdown) {
        return missingCountdown(request, store, settings);
    }
    // A saved file has no address of its own against which a bare path could be resolved.
    const std::string pageUrl = settings.publicUrl + pagePath(request.id);
    return cacheable(request,
                     {200,
                      renderCountdownCalendar(*countdown, request.id, pageUrl,
                                              countdownCreationTime(request.id)),
                      "text/calendar; charset=utf-8",
                      {{"Content-Disposition", attachmentDisposition(countdown->name, ".ics")}},
                      false});
}

} // namespace service
