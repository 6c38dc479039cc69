#pragma once

#include "http/answer.h"
#include "store/countdown_store.h"

namespace service {

// The health check: the service's tag and version, so that a program that finds the port taken
// can tell whether this service holds it; 503 while the store cannot be reached, so that a load
// balancer sends its requests elsewhere.
Answer healthCheck(CountdownStore& store);

} // namespace service
