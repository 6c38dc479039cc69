#include "http/health_route.h"

#include "wire/countdown_api.h"

namespace service {

Answer healthCheck(CountdownStore& store) {
    Answer health{200,
                  R"({"service":")" + std::string(wire::serviceTag) +
                      R"(","version":")" NORTAVEL_VERSION R"("})",
                  "application/json",
                  {},
                  false};
    if (!store.reachable()) {
        health.status = 503;
        health.headers.emplace_back("Retry-After", "5");
    }
    return health;
}

} // namespace service
