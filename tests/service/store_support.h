#pragma once

#include "store/countdown_store.h"

#include <QString>

#include <string>

// add() that waits for the commit and returns the id; throws std::runtime_error on failure.
std::string addAndWait(service::CountdownStore& store, service::Countdown countdown);

// The rows of the countdowns table in a SQLite file; -1 when it cannot be read.
int storedCountdowns(const QString& database);
