#pragma once

#include "store/countdown_store.h"

#include <QByteArray>
#include <QString>

#include <string>

// add() that waits for the commit and returns the id; throws std::runtime_error on failure.
std::string addAndWait(service::CountdownStore& store, service::Countdown countdown);

// What `sql` selects from the SQLite file, one row a line, columns split by '|'; null when it
// failed.
QByteArray sqliteQuery(const QString& path, const QString& sql);

// The rows of the countdowns table in a SQLite file; -1 when it cannot be read.
int storedCountdowns(const QString& database);
