#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace service {

// One step of the databases' schema, in each store's own SQL. Migrations only add (tables,
// columns with defaults), so that an older service still reads and writes what a newer one
// migrated; and once shipped, a migration never changes: a later change is a new entry.
struct Migration {
    int version;
    std::vector<std::string> sqlite;
    std::vector<std::string> postgres;
};

// Every migration, oldest first.
const std::vector<Migration>& schemaMigrations();

// The version of the schema this service reads and writes: its newest migration's.
int serviceSchemaVersion();

// A row of a database's schema_version table: its schema's version, and the oldest version of
// the service that can still read and write it.
struct SchemaVersionRow {
    int version;
    int readableFrom;
};

inline constexpr const char* schemaVersionSelect =
    "SELECT version, readable_from FROM schema_version";

// The statements, in a store's `dialect`, that bring a database up to this service's schema
// version, its schema_version row included, given that row (none when the database has no
// schema_version table: it is new, or older than the table, version 1). Nothing for a database
// that is up to date or newer. Throws StoreError when this service must not use the database:
// its own version is below readable_from. `where` says where the database is, for the message.
std::vector<std::string> schemaUpgrade(const std::vector<SchemaVersionRow>& recorded,
                                       std::vector<std::string> Migration::*dialect,
                                       std::string_view where);

} // namespace service
