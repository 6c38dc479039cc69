/*
 * Builds the probes' answers from flags the caller passes in, so no probe asks the store itself.
 * The three plain probes share one JSON body and differ only in the condition that turns 200 into
 * 503.
 */
#include "http/health_route.h"

#include "http/json_error.h"
#include "wire/countdown_api.h"

namespace service {
namespace {

Answer health(bool healthy) {
    Answer health{200,
                  R"({"service":")" + std::string(wire::serviceTag) +
                      R"(","version":")" NORTAVEL_VERSION R"("})",
                  "application/json",
                  {},
                  false};
    if (!healthy) {
        health.status = 503;
        health.headers.emplace_back("Retry-After", "5");
    }
    return health;
}

} // namespace

Answer healthCheck(bool storeReachable) {
    return health(storeReachable);
}

Answer liveness() {
    return health(true);
}

Answer readiness(bool storeReachable, bool stopping) {
    return health(storeReachable && !stopping);
}

Answer busyHealthCheck(std::string_view error) {
    // jsonString brings its own quotes, so none stand around the error here, unlike the tag and
    // version.
    Answer busy{503,
                R"({"service":")" + std::string(wire::serviceTag) +
                    R"(","version":")" NORTAVEL_VERSION R"(","error":)" + jsonString(error) + "}",
                "application/json",
                {{"Retry-After", "1"}},
                true};
    return busy;
}

} // namespace service
