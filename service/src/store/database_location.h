#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace service {

// A PostgreSQL location (URI or keyword form) may hold a password: these keep it out of every
// output. The location is told by its parts (database, user, host), never by its text, and a URI
// that libpq cannot parse is never echoed, as its message would quote the text.

// "in FILE" for SQLite, "in PostgreSQL database D as U on H" for a PostgreSQL URI.
std::string describeDatabase(std::string_view location);

// True when a PostgreSQL URI carries a password itself (user:password@ or ?password=).
bool holdsPassword(std::string_view location);

// Throws std::runtime_error, without quoting the URI, unless libpq can parse it.
void checkPostgresUri(const std::string& uri);

// The location stored in `file`, which must be readable by its owner only (as ~/.pgpass must);
// throws std::runtime_error otherwise. Trailing whitespace is dropped.
std::string readDatabaseFile(const std::filesystem::path& file);

// Overwrites the value after each `option` in the process's arguments with zero bytes, so that
// other users no longer see it in ps or /proc/PID/cmdline.
void blankArgumentValues(int argc, char** argv, std::string_view option);

} // namespace service
