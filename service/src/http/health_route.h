#pragma once

#include "http/answer.h"

#include <string_view>

namespace service {

// The probes of balancers and orchestrators, the service's own.
inline constexpr std::string_view livenessPath = "/livez";
inline constexpr std::string_view readinessPath = "/readyz";

// Each answers JSON with the service's tag and version, so that a program that finds the port
// taken can tell whether this service holds it, from the state last seen rather than by asking
// the store. 503 with Retry-After when the probe fails.

// The health check: 503 while the store cannot be reached, so that a load balancer sends its
// requests elsewhere.
Answer healthCheck(bool storeReachable);
// Liveness: the process serves.
Answer liveness();
// Readiness: the store can be reached and the service is not stopping.
Answer readiness(bool storeReachable, bool stopping);
// The health check's answer while the service is too busy to take the request: the health JSON
// with the busy refusal's "error", so that its own user's app knows the service is there.
Answer busyHealthCheck(std::string_view error);

} // namespace service
