/*
 * Picks the storage backend by the scheme at the start of the location string, and builds a
 * blocking add on top of the store's callback-based one.
 */
#include "countdown_store.h"

#include "postgres_store.h"
#include "sqlite_store.h"

#include <future>
#include <stdexcept>

namespace service {

bool isPostgresLocation(std::string_view location) {
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::unique_ptr<CountdownStore> openCountdownStore(const std::string& location) {
    if (isPostgresLocation(location)) {
        return std::make_unique<PostgresStore>(location);
    }
    return std::make_unique<SqliteStore>(location);
}

std::string addAndWait(CountdownStore& store, Countdown countdown) {
    // The callback refers to this local promise, so the function must not return before get() has
    // received the value.
    std::promise<std::optional<std::string>> added;
    std::future<std::optional<std::string>> id = added.get_future();
    store.add(std::move(countdown),
              [&added](std::optional<std::string> newId) { added.set_value(std::move(newId)); });
    std::optional<std::string> result = id.get();
    // An empty result is the store's way to report a failure; the caller gets an exception
    // instead.
    if (!result) {
        throw std::runtime_error("the countdown could not be stored");
    }
    return *result;
}

} // namespace service
