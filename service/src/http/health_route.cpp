#include "http/health_route.h"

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

} // namespace service
