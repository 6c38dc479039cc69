#pragma once

#include "core/countdown.h"
#include "store/store_fault.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace service {

// Where countdowns live, keyed by an unguessable id. Writes are committed in batches, together
// with whatever other writes arrive meanwhile; a writer learns its id only once the countdown is
// committed.
struct AddResult {
    std::optional<std::string> id;       // set once the countdown is stored
    StoreFault fault = StoreFault::none; // why it was not
};

class KeyStore;

class CountdownStore {
public:
    // The new id, or why the countdown could not be stored. Called exactly once, on a thread of
    // the store's own, possibly before add() returns.
    using Added = std::function<void(AddResult result)>;

    virtual ~CountdownStore() = default;

    virtual void add(Countdown countdown, Added done) = 0;
    // False while the store cannot be reached, so that a load balancer stops sending requests.
    virtual bool reachable() { return true; }
    // Throws std::runtime_error (a StoreError where the kind is known) when it cannot be read.
    virtual std::optional<Countdown> find(std::string_view id) = 0;
    // The users' keys kept beside the countdowns; none where the store keeps no keys, and then
    // only the operator's key is taken.
    virtual KeyStore* keys() { return nullptr; }
};

// "postgresql://..." (or "postgres://...", or libpq's "keyword=value ...") opens that
// PostgreSQL database; anything else is a
// SQLite file, and an empty location a private in-memory SQLite database. Throws
// std::runtime_error when the store cannot be opened.
struct StoreTimeouts {
    // Each call to a database server ends within this, answered or not.
    std::chrono::milliseconds call{5000};
    std::chrono::milliseconds connect{5000};
};

std::unique_ptr<CountdownStore> openCountdownStore(const std::string& location,
                                                   StoreTimeouts timeouts = {});

bool isPostgresLocation(std::string_view location);

// Brings the store at `location` up to this service's schema, as its first connection does;
// throws std::runtime_error when it cannot be reached or is one this service must not use.
void migrateCountdownStore(const std::string& location, StoreTimeouts timeouts = {});

} // namespace service
