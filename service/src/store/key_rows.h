#pragma once

#include "store/key_store.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace service {

// The key stores' statements, the same in both dialects but for the placeholders' `prefix` ('?'
// or '$'). A key row's columns are read in keyColumns' order.
std::string keyFindByHash(char prefix);
std::string keyList();
std::string keyInsert(char prefix);
std::string keyRevoke(char prefix);
// The one UPDATE for all the uses; the values are the service's own numbers and times.
std::string keyUsesUpdate(const std::vector<std::pair<std::int64_t, std::string>>& uses);

// The key from a row whose column i `text(i)` reads ("" for NULL); list() adds the count.
template <typename ColumnText> StoredKey storedKey(ColumnText&& text, bool withCount) {
    StoredKey key;
    key.id = std::stoll(text(0));
    key.name = text(1);
    key.created = text(2);
    key.expires = text(3);
    key.perMinute = std::stoi(text(4));
    key.revoked = text(5);
    key.lastUsed = text(6);
    key.countdowns = withCount ? std::stoll(text(7)) : 0;
    return key;
}

} // namespace service
