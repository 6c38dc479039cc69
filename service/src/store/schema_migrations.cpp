#include "store/schema_migrations.h"

#include "store/store_fault.h"

namespace service {
namespace {

// Version 1 started with only the countdowns table.
constexpr int firstVersion = 1;

} // namespace

const std::vector<Migration>& schemaMigrations() {
    // Kept as the text that shipped, not made from the column list, which later versions extend.
    static const std::vector<Migration> migrations{
        {1,
         {"CREATE TABLE IF NOT EXISTS countdowns ("
          "id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, message TEXT NOT NULL, "
          "date_text TEXT NOT NULL, time_text TEXT NOT NULL) WITHOUT ROWID"},
         {"CREATE TABLE IF NOT EXISTS countdowns ("
          "id text PRIMARY KEY, name bytea NOT NULL, message bytea NOT NULL, "
          "date_text text NOT NULL, time_text text NOT NULL)"}},
        // The zone the service read the moment in, and the instant it is there; empty for the
        // countdowns before, which keep their wall-clock meaning.
        {2,
         {"ALTER TABLE countdowns ADD COLUMN time_zone TEXT NOT NULL DEFAULT ''",
          "ALTER TABLE countdowns ADD COLUMN instant TEXT NOT NULL DEFAULT ''"},
         {"ALTER TABLE countdowns ADD COLUMN IF NOT EXISTS time_zone text NOT NULL DEFAULT ''",
          "ALTER TABLE countdowns ADD COLUMN IF NOT EXISTS instant text NOT NULL DEFAULT ''"}},
        // A key for each user: only its SHA-256 is kept. Each countdown names the key's row
        // (NULL: the operator's key), without an index: one would cost every insert a page of
        // its own, where `key list` counts them in one scan.
        {3,
         {"CREATE TABLE IF NOT EXISTS api_keys ("
          "id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, key_hash TEXT NOT NULL UNIQUE, "
          "created TEXT NOT NULL, expires TEXT, per_minute INTEGER NOT NULL DEFAULT 0, "
          "revoked TEXT, last_used TEXT)",
          "ALTER TABLE countdowns ADD COLUMN key_id INTEGER"},
         {"CREATE TABLE IF NOT EXISTS api_keys ("
          "id bigserial PRIMARY KEY, name text NOT NULL UNIQUE, key_hash text NOT NULL UNIQUE, "
          "created text NOT NULL, expires text, per_minute integer NOT NULL DEFAULT 0, "
          "revoked text, last_used text)",
          "ALTER TABLE countdowns ADD COLUMN IF NOT EXISTS key_id bigint"}},
        // Removal and expiry: a removed countdown keeps only its id and the time it went, and
        // expiry finds the countdowns past its window by their date. That index is made only
        // where expiry is on (prepareExpiry): it doubles the cost of each insert, and its build
        // in a migration would hold every insert for as long as it takes.
        {4,
         {"CREATE TABLE IF NOT EXISTS removed_countdowns ("
          "id TEXT PRIMARY KEY NOT NULL, removed_at INTEGER NOT NULL) WITHOUT ROWID",
          "CREATE INDEX IF NOT EXISTS removed_countdowns_by_time "
          "ON removed_countdowns (removed_at)"},
         {"CREATE TABLE IF NOT EXISTS removed_countdowns ("
          "id text PRIMARY KEY, removed_at bigint NOT NULL)",
          "CREATE INDEX IF NOT EXISTS removed_countdowns_by_time "
          "ON removed_countdowns (removed_at)"}},
    };
    return migrations;
}

int serviceSchemaVersion() {
    return schemaMigrations().back().version;
}

std::vector<std::string> schemaUpgrade(const std::vector<SchemaVersionRow>& recorded,
                                       std::vector<std::string> Migration::*dialect,
                                       std::string_view where) {
    const std::string unchanged = "; nothing in it was changed";
    if (recorded.size() > 1) {
        throw StoreError(StoreFault::broken,
                         "the countdowns kept " + std::string(where) + " have " +
                             std::to_string(recorded.size()) +
                             " rows in their schema_version table, where there is one" + unchanged);
    }
    const int own = serviceSchemaVersion();
    if (!recorded.empty() && recorded.front().readableFrom > own) {
        throw StoreError(StoreFault::broken,
                         "the countdowns kept " + std::string(where) +
                             " need a newer nortavel-service: their schema is version " +
                             std::to_string(recorded.front().version) +
                             ", which only services of schema version " +
                             std::to_string(recorded.front().readableFrom) +
                             " and later can use, and this one has schema version " +
                             std::to_string(own) + unchanged);
    }
    // A database without the table is older than it, or new: version 1's statements create only
    // what is missing, as they always did.
    const int from = recorded.empty() ? firstVersion - 1 : recorded.front().version;
    std::vector<std::string> statements;
    for (const Migration& migration : schemaMigrations()) {
        if (migration.version > from) {
            statements.insert(statements.end(), (migration.*dialect).begin(),
                              (migration.*dialect).end());
        }
    }
    const std::string version = std::to_string(own);
    if (recorded.empty()) {
        statements.push_back("CREATE TABLE IF NOT EXISTS schema_version "
                             "(version INTEGER NOT NULL, readable_from INTEGER NOT NULL)");
        // Every migration only adds, so every version can still use it.
        statements.push_back("INSERT INTO schema_version (version, readable_from) VALUES (" +
                             version + ", " + std::to_string(firstVersion) + ")");
    } else if (from < own) {
        // readable_from stays: what this migration added, an older service leaves alone.
        statements.push_back("UPDATE schema_version SET version = " + version);
    }
    return statements;
}

} // namespace service
