#pragma once

#include "core/countdown.h"
#include "store/store_fault.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    // Nothing for a removed countdown, as for one that never was.
    virtual std::optional<Countdown> find(std::string_view id) = 0;
    // The users' keys kept beside the countdowns; none where the store keeps no keys, and then
    // only the operator's key is taken.
    virtual KeyStore* keys() { return nullptr; }
    // When the countdown was removed, while its id is still kept; nothing for any other id. A
    // store that never removes has none.
    virtual std::optional<std::chrono::sys_seconds> removedAt(std::string_view) {
        return std::nullopt;
    }
};

// A stored countdown with its id, as the operator's list and expiry read it.
struct IdentifiedCountdown {
    std::string id;
    Countdown countdown;
};

// Which countdowns the operator's list shows.
struct CountdownFilter {
    std::string idFrom; // ids at or after this one (ids begin with their creation time)
    std::optional<std::int64_t> keyId; // only those made with this key's row
    std::size_t limit = 1000;          // at most this many, the first in id order
};

// A store that countdowns can be removed from: removal drops a countdown's texts at once and
// keeps only its id and the time of removal, until that record is purged too.
class RemovableCountdownStore : public CountdownStore {
public:
    // The countdowns that pass the filter, in id order.
    virtual std::vector<IdentifiedCountdown> list(const CountdownFilter& filter) = 0;
    // Removes those of `ids` that are stored, in one short transaction, recording `at`; returns
    // the ids it removed.
    virtual std::vector<std::string> remove(const std::vector<std::string>& ids,
                                            std::chrono::sys_seconds at) = 0;
    // Makes what datedBefore needs to be quick, where it is not made with the schema; a
    // pass of expiry calls it first. Can take long on a large store, once.
    virtual void prepareExpiry() {}
    // Up to `limit` countdowns whose date text is before `beforeDate` ("yyyy-MM-dd") and that
    // come after `after` in (date text, id) order, in that order; from the first for none.
    virtual std::vector<IdentifiedCountdown>
    datedBefore(std::string_view beforeDate, const IdentifiedCountdown* after, int limit) = 0;
    // Forgets up to `limit` ids removed at or before `before`; returns how many.
    virtual int purgeRemoved(std::chrono::sys_seconds before, int limit) = 0;
    // Leaves the removed texts in none of the store's own files, where the store can do that
    // (SQLite's journal); may wait for readers of other processes.
    virtual void scrubRemoved() {}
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

std::unique_ptr<RemovableCountdownStore> openCountdownStore(const std::string& location,
                                                            StoreTimeouts timeouts = {});

bool isPostgresLocation(std::string_view location);

// Brings the store at `location` up to this service's schema, as its first connection does;
// throws std::runtime_error when it cannot be reached or is one this service must not use.
void migrateCountdownStore(const std::string& location, StoreTimeouts timeouts = {});

} // namespace service
