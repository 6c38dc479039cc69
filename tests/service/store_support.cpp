#include "store_support.h"

#include <sqlite3.h>

#include <cstdlib>
#include <future>

std::string addAndWait(service::CountdownStore& store, service::Countdown countdown) {
    std::promise<service::AddResult> added;
    std::future<service::AddResult> result = added.get_future();
    store.add(std::move(countdown),
              [&added](service::AddResult outcome) { added.set_value(std::move(outcome)); });
    service::AddResult outcome = result.get();
    if (!outcome.id) {
        throw service::StoreError(outcome.fault, "the countdown could not be stored");
    }
    return *outcome.id;
}

int storedCountdowns(const QString& database) {
    sqlite3* connection = nullptr;
    int rows = -1;
    if (sqlite3_open_v2(database.toUtf8().constData(), &connection, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
        sqlite3_exec(
            connection, "SELECT count(*) FROM countdowns",
            [](void* count, int, char** values, char**) {
                *static_cast<int*>(count) = std::atoi(values[0]);
                return 0;
            },
            &rows, nullptr);
    }
    sqlite3_close(connection);
    return rows;
}
