/*
 * Chooses between PostgreSQL and SQLite from the location text alone, for countdowns, migrations
 * and keys alike. Every function here asks isPostgresLocation, so one location leads to the same
 * kind of database in each. The timeouts reach only the PostgreSQL side.
 */
#include "store/countdown_store.h"

#include "store/key_store.h"
#include "store/postgres_hosts.h"
#include "store/postgres_key_store.h"
#include "store/postgres_store.h"
#include "store/sqlite_key_store.h"
#include "store/sqlite_store.h"

#include <stdexcept>

namespace service {

bool isPostgresLocation(std::string_view location) {
    if (location.starts_with("postgresql://") || location.starts_with("postgres://")) {
        return true;
    }
    // libpq's keyword form, "host=db dbname=countdowns ...": a lower-case keyword and "=".
    const auto keywordEnd = location.find_first_not_of("abcdefghijklmnopqrstuvwxyz_");
    // "host=db" stops at index 4 on "=" and is PostgreSQL; "countdowns.db" stops on "." and is a
    // file. A text of lower-case letters alone, or an empty one, finds no end and is a file too.
    return keywordEnd != std::string_view::npos && keywordEnd > 0 && location[keywordEnd] == '=';
}

std::unique_ptr<RemovableCountdownStore> openCountdownStore(const std::string& location,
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

std::unique_ptr<KeyStore> openKeyStore(const std::string& location, StoreTimeouts timeouts) {
    // Runs first so that the schema is up to date before a key store opens the database.
    migrateCountdownStore(location, timeouts);
    if (isPostgresLocation(location)) {
        return std::make_unique<PostgresKeyStore>(
            std::make_shared<PostgresHosts>(postgresHostsOf(location, timeouts.connect)), timeouts);
    }
    return std::make_unique<SqliteKeyStore>(location);
}

} // namespace service
