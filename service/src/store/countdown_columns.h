#pragma once

#include "core/countdown.h"
#include "store/countdown_store.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace service {

// A countdown as a row, the same in every store: the id, then one column for each text the
// countdown was made from. The inserts, the selects and the cache are made from this list; the
// schema is made by the migrations, which must name the same columns.
struct CountdownColumn {
    std::string_view name;
    std::string Countdown::*text;
    // Any text a client sent, kept as bytes where a store tells bytes from text, so that it comes
    // back exactly.
    bool asBytes;
};

inline constexpr std::string_view countdownTable = "countdowns";
inline constexpr std::string_view countdownIdColumn = "id";
inline constexpr std::array<CountdownColumn, 6> countdownColumns{{
    {"name", &Countdown::name, true},
    {"message", &Countdown::message, true},
    {"date_text", &Countdown::dateText, false},
    {"time_text", &Countdown::timeText, false},
    {"time_zone", &Countdown::zoneName, false},
    {"instant", &Countdown::instantText, false},
}};
// The row of the user key that made the countdown, NULL for the operator's key: written, never
// read back with the countdown.
inline constexpr std::string_view countdownKeyColumn = "key_id";
// A row's values: the id, the columns, then the key's row.
inline constexpr int countdownRowValues = 2 + static_cast<int>(countdownColumns.size());

// "INSERT INTO countdowns (id, <columns>, key_id) VALUES (?1, ?2, ...), ... ON CONFLICT (id) DO
// NOTHING" for `rows` rows, the placeholders numbered from 1 after `prefix` ('?' or '$'). A row's
// values are bound as its id, then its columns in their order, then its key's row.
std::string countdownInsert(char prefix, int rows);

// "SELECT <columns> FROM countdowns WHERE id = <idPlaceholder>".
std::string countdownSelect(std::string_view idPlaceholder);

// Rows read with their ids ("SELECT id, <columns> FROM countdowns ..."), placeholders after
// `prefix` ('?' or '$'). The operator's list of the countdowns that pass `filter`, in id order,
// with the values of its placeholders.
std::string countdownListSelect(char prefix, const CountdownFilter& filter);
std::vector<std::string> countdownListValues(const CountdownFilter& filter);
// Expiry's: dates before the first value, after (date, id) = (second, third) in that order, as
// many as the fourth.
std::string countdownsDatedBeforeSelect(char prefix);

// The countdown made from its stored texts, its moment read from them; throws StoreError when
// its date or time is malformed, or its zone comes without a well-formed instant.
Countdown storedCountdown(Countdown texts);

// The same from a row whose column i (counted without the id) `text(i)` reads.
template <typename ColumnText> Countdown storedCountdown(ColumnText&& text) {
    Countdown texts;
    for (std::size_t i = 0; i < countdownColumns.size(); ++i) {
        texts.*countdownColumns[i].text = text(static_cast<int>(i));
    }
    return storedCountdown(std::move(texts));
}

// The key's row as the text a store binds; nothing (a null pointer, which binds NULL) for the
// operator's key.
std::string countdownKeyText(const Countdown& countdown);
inline std::string_view boundKey(const Countdown& countdown, const std::string& text) {
    return countdown.keyId ? std::string_view(text) : std::string_view();
}

// The bytes of the countdown's texts, together.
std::size_t countdownTextBytes(const Countdown& countdown);

} // namespace service
