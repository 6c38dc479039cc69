#include "store/key_rows.h"

#include "store/countdown_columns.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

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

KeyDigest keyDigest(std::string_view key) {
    // OpenSSL 3's one-shot SHA256() looks the algorithm up on every call, under a lock: this
    // runs for every request with a user's key, so the lookup is made once and each thread keeps
    // a context.
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    struct ContextFree {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    thread_local const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    KeyDigest digest{};
    unsigned length = 0;
    if (!sha256 || !context || EVP_DigestInit_ex2(context.get(), sha256, nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), key.data(), key.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) {
        throw std::runtime_error("SHA-256 failed");
    }
    return digest;
}

std::string digestHex(const KeyDigest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex(2 * digest.size(), '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 0xF];
    }
    return hex;
}

std::string keyHash(std::string_view key) {
    return digestHex(keyDigest(key));
}

std::string keyFindByHash(char prefix) {
    return std::string("SELECT ") + keyColumns +
           " FROM api_keys WHERE key_hash = " + placeholder(prefix, 1);
}

std::string keyList() {
    // One scan of the countdowns for all keys: their key column has no index.
    const std::string key(countdownKeyColumn);
    return std::string("SELECT ") + keyColumns + ", CAST(coalesce(made.countdowns, 0) AS TEXT) " +
           "FROM api_keys LEFT JOIN (SELECT " + key + ", count(*) AS countdowns FROM " +
           std::string(countdownTable) + " WHERE " + key + " IS NOT NULL GROUP BY " + key +
           ") AS made ON made." + key + " = api_keys.id ORDER BY name";
}

std::string keyInsert(char prefix) {
    std::string sql =
        "INSERT INTO api_keys (name, key_hash, created, expires, per_minute) VALUES (";
    for (int i = 1; i <= 5; ++i) {
        sql += (i == 1 ? "" : ", ") + placeholder(prefix, i);
    }
    return sql + ")";
}

std::string keyRevoke(char prefix) {
    return "UPDATE api_keys SET revoked = " + placeholder(prefix, 2) +
           " WHERE name = " + placeholder(prefix, 1) + " AND revoked IS NULL RETURNING id";
}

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
