#pragma once

#include "store/countdown_store.h"

#include <string>

// add() that waits for the commit and returns the id; throws std::runtime_error on failure.
std::string addAndWait(service::CountdownStore& store, service::Countdown countdown);
