/*
 * Answers the POST that creates a countdown, letting each check end the request with its own
 * refusal: the key first, then the content type, the fields and the moment. What passes is not
 * stored here: the handler returns the countdown together with a function, which the engine calls
 * once the store has reported its result. That function answers with the page's URL or the store's
 * fault.
 */
#include "http/create_route.h"

#include "core/service_metrics.h"
#include "core/time_zone.h"
#include "core/wall_clock.h"
#include "http/countdown_form.h"
#include "http/form_content_type.h"
#include "http/form_decoding.h"
#include "http/page_route.h"
#include "wire/countdown_api.h"

namespace service {
namespace {

Answer created(const AddResult& stored, const std::string& publicUrl) {
    if (!stored.id) {
        return storeFailure(stored.fault);
    }
    return {200, publicUrl + pagePath(*stored.id), textType, {}, false};
}

Answer limited(int retryAfterSeconds) {
    ServiceMetrics::instance().requestRefused("limited");
    const std::string seconds = std::to_string(retryAfterSeconds);
    // A wait of 1 gives "1 second" and 30 gives "30 seconds"; the Retry-After header carries the
    // bare number.
    Answer tooMany = refusal(429, "Too many countdowns with this API key; try again in " + seconds +
                                      (retryAfterSeconds == 1 ? " second" : " seconds"));
    tooMany.headers.emplace_back("Retry-After", seconds);
    return tooMany;
}

} // namespace

Reply createCountdown(const Request& request, const ServerSettings& settings, KeyCheck& keys) {
    const auto key = request.header(wire::apiKeyHeader);
    if (!key) {
        return refusal(401, "Missing API key");
    }
    const KeyVerdict verdict = keys.check(*key);
    // Set before the verdict is acted on, so that refused requests pass on the verdict's log name
    // too.
    if (request.loggedKey) {
        *request.loggedKey = verdict.logName;
    }
    switch (verdict.kind) {
    case KeyVerdict::Kind::wrong:
        return refusal(401, "Wrong API key");
    case KeyVerdict::Kind::expired:
        return refusal(401, "This API key has expired");
    case KeyVerdict::Kind::limited:
        return limited(verdict.retryAfterSeconds);
    case KeyVerdict::Kind::operatorKey:
    case KeyVerdict::Kind::user:
        break;
    }
    // A missing header counts as empty text and goes through the same check.
    if (!isUtf8FormBody(request.header("Content-Type").value_or(""))) {
        return refusal(415, "The body must be application/x-www-form-urlencoded in UTF-8");
    }
    try {
        Countdown countdown = parseCountdownForm(request.body);
        countdown.keyId = verdict.keyId;
        // Whole seconds: a clock in nanoseconds cannot hold years past 2262.
        const auto now = std::chrono::floor<std::chrono::seconds>(settings.now());
        if (settings.timeZone) {
            placeInZone(countdown, *settings.timeZone);
        }
        // A countdown with a zone is judged by its UTC instant. One equal to the current second is
        // not past, as `now` is rounded down.
        const bool past = countdown.zoneName.empty() ? isInThePast(countdown.moment, now)
                                                     : *parseUtcText(countdown.instantText) < now;
        if (past) {
            return refusal(400, "Date is in the past");
        }
        return StoreThenAnswer{std::move(countdown), [&settings](const AddResult& stored) {
                                   return created(stored, settings.publicUrl);
                               }};
    } catch (const BadRequest& error) {
        return refusal(400, error.what());
    }
}

} // namespace service
