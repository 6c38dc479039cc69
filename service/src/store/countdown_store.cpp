#include "store/countdown_store.h"

#include "store/postgres_store.h"
#include "store/sqlite_store.h"

#include <future>
#include <stdexcept>

namespace service {

bool isPostgresLocation(std::string_view location) {
    if (location.starts_with("postgresql://") || location.starts_with("postgres://")) {
        return true;
    }
    // libpq's keyword form, "host=db dbname=countdowns ...": a lower-case keyword and "=".
    const auto keywordEnd = location.find_first_not_of("abcdefghijklmnopqrstuvwxyz_");
    return keywordEnd != std::string_view::npos && keywordEnd > 0 && location[keywordEnd] == '=';
}

std::unique_ptr<CountdownStore> openCountdownStore(const std::string& location,
                                                   StoreTimeouts timeouts) {
    if (isPostgresLocation(location)) {
        return std::make_unique<PostgresStore>(location, timeouts);
    }
    return std::make_unique<SqliteStore>(location);
}

void migrateCountdownStore(const std::string& location, StoreTimeouts timeouts) {
    if (isPostgresLocation(location)) {
        PostgresStore::migrateDatabase(location, timeouts);
    } else {
        SqliteStore store(location); // opening migrates it
    }
}

std::string addAndWait(CountdownStore& store, Countdown countdown) {
    std::promise<AddResult> added;
    std::future<AddResult> result = added.get_future();
    store.add(std::move(countdown),
              [&added](AddResult outcome) { added.set_value(std::move(outcome)); });
    AddResult outcome = result.get();
    if (!outcome.id) {
        throw StoreError(outcome.fault, "the countdown could not be stored");
    }
    return *outcome.id;
}

} // namespace service
