/*
 * Builds the SQL for the users' keys and the hash under which a key is looked up. The two selects
 * begin with the same seven text columns, so their rows can be read alike, and the list adds a
 * count of countdowns as an eighth.
 */
#include "store/key_rows.h"

#include "core/sha256.h"
#include "store/countdown_columns.h"


namespace service {
namespace {

// Every column as text: PostgreSQL answers in binary, where only texts read alike.
constexpr const char* keyColumns =
    "CAST(api_keys.id AS TEXT), name, created, coalesce(expires, ''), "
    "CAST(per_minute AS TEXT), coalesce(revoked, ''), coalesce(last_used, '')";

std::string placeholder(char prefix, int number) {
    return std::string(1, prefix) + std::to_string(number);
}

} // namespace

std::string keyHash(std::string_view key) {
    return hexDigits(sha256(key));
}

std::string keyFindByHash(char prefix) {
    return std::string("SELECT ") + keyColumns +
           " FROM api_keys WHERE key_hash = " + placeholder(prefix, 1);
}

std::string keyList() {
    // One scan of the countdowns for all keys: their key column has no index.
    const std::string key(countdownKeyColumn);
    // The left join keeps keys that made no countdowns, and coalesce turns their missing count
    // into 0.
    return std::string("SELECT ") + keyColumns + ", CAST(coalesce(made.countdowns, 0) AS TEXT) " +
           "FROM api_keys LEFT JOIN (SELECT " + key + ", count(*) AS countdowns FROM " +
           std::string(countdownTable) + " WHERE " + key + " IS NOT NULL GROUP BY " + key +
           ") AS made ON made." + key + " = api_keys.id ORDER BY name";
}

std::string keyInsert(char prefix) {
    std::string sql =
        "INSERT INTO api_keys (name, key_hash, created, expires, per_minute) VALUES (";
    // Binds name, hash, created, expires and per_minute, in that order.
    for (int i = 1; i <= 5; ++i) {
        sql += (i == 1 ? "" : ", ") + placeholder(prefix, i);
    }
    return sql + ")";
}

std::string keyRevoke(char prefix) {
    // The name is value 1 and the time value 2, though the time comes first in the text. A key
    // already revoked keeps its first time and returns no id.
    return "UPDATE api_keys SET revoked = " + placeholder(prefix, 2) +
           " WHERE name = " + placeholder(prefix, 1) + " AND revoked IS NULL RETURNING id";
}

// Needs at least one use. Uses of 7 and 9 give "CASE id WHEN 7 THEN '...' WHEN 9 THEN '...' END"
// with "IN (7, 9)", so one statement sets a different time for each key. The final comparison
// keeps an older time from replacing a newer one.
std::string keyUsesUpdate(const std::vector<std::pair<std::int64_t, std::string>>& uses) {
    std::string ids;
    std::string cases = "CASE id";
    for (const auto& [id, time] : uses) {
        ids += (ids.empty() ? "" : ", ") + std::to_string(id);
        cases += " WHEN " + std::to_string(id) + " THEN '" + time + "'";
    }
    cases += " END";
    // ISO times in UTC sort as texts.
    return "UPDATE api_keys SET last_used = " + cases + " WHERE id IN (" + ids +
           ") AND (last_used IS NULL OR last_used < " + cases + ")";
}

} // namespace service
