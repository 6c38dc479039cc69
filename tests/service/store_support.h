#pragma once

#include "store/countdown_store.h"

#include <QByteArray>
#include <QString>

#include <string>

// add() that waits for the commit and returns the id; throws std::runtime_error on failure.
std::string addAndWait(service::CountdownStore& store, service::Countdown countdown);

// What `sql` reads from a SQLite file, as psql prints it: a line a row, columns split by '|';
// null when it failed.
QByteArray sqliteQuery(const QString& path, const QString& sql);
