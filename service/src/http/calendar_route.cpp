#include "http/calendar_route.h"

#include "http/attachment_disposition.h"
#include "http/cacheable_answer.h"
#include "http/page_route.h"
#include "page/countdown_calendar.h"
#include "store/countdown_id.h"

namespace service {

Answer countdownCalendar(const Request& request, CountdownStore& store,
                         std::string_view publicUrl) {
    const auto countdown = store.find(request.id);
    if (!countdown) {
        return countdownNotFound();
    }
    const std::string pageUrl = std::string(publicUrl) + pagePath(request.id);
    return cacheable(request,
                     {200,
                      renderCountdownCalendar(*countdown, request.id, pageUrl,
                                              countdownCreationTime(request.id)),
                      "text/calendar; charset=utf-8",
                      {{"Content-Disposition", attachmentDisposition(countdown->name, ".ics")}},
                      false});
}

} // namespace service
