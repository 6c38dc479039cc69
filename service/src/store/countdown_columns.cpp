/*
 * Builds the SQL texts for countdown rows and checks the rows that come back. The statements take
 * their column names from one list, so the order in which an insert binds values and the order in
 * which a select returns them stay in step. Callers pass the placeholder character and bind values
 * by number; a list query needs its text and its values made from the same filter.
 */
#include "store/countdown_columns.h"

#include "core/time_zone.h"
#include "store/store_fault.h"

namespace service {
namespace {

std::string countdownColumnNames(bool withId) {
    std::string names = withId ? std::string(countdownIdColumn) : std::string();
    for (const CountdownColumn& column : countdownColumns) {
        // An empty string so far means no id was put first, so the first column gets no comma.
        names += (names.empty() ? "" : ", ") + std::string(column.name);
    }
    return names;
}

} // namespace

std::string countdownInsert(char prefix, int rows) {
    std::string sql = "INSERT INTO " + std::string(countdownTable) + " (" +
                      countdownColumnNames(true) + ", " + std::string(countdownKeyColumn) +
                      ") VALUES ";
    for (int row = 0; row < rows; ++row) {
        sql += row == 0 ? "(" : ", (";
        // Numbers run on across rows: with 8 values a row, row 0 takes 1 to 8 and row 1 starts at
        // 1 * 8 + 0 + 1 = 9.
        for (int value = 0; value < countdownRowValues; ++value) {
            sql += (value == 0 ? "" : ", ") + std::string(1, prefix) +
                   std::to_string(row * countdownRowValues + value + 1);
        }
        sql += ")";
    }
    // A row whose id is already stored is skipped without an error, so the statement can insert
    // fewer rows than it was given.
    return sql + " ON CONFLICT (" + std::string(countdownIdColumn) + ") DO NOTHING";
}

std::string countdownSelect(std::string_view idPlaceholder) {
    return "SELECT " + countdownColumnNames(false) + " FROM " + std::string(countdownTable) +
           " WHERE " + std::string(countdownIdColumn) + " = " + std::string(idPlaceholder);
}

std::string countdownListSelect(char prefix, const CountdownFilter& filter) {
    const bool byKey = filter.keyId.has_value();
    const std::string p(1, prefix);
    // The limit's number depends on the key: 3 after a key, 2 without one. countdownListValues
    // must push its values in this same order.
    return "SELECT " + countdownColumnNames(true) + " FROM " + std::string(countdownTable) +
           " WHERE id >= " + p + "1" + (byKey ? " AND key_id = " + p + "2" : "") +
           " ORDER BY id LIMIT " + p + (byKey ? "3" : "2");
}

std::vector<std::string> countdownListValues(const CountdownFilter& filter) {
    std::vector<std::string> values{filter.idFrom};
    if (filter.keyId) {
        values.push_back(std::to_string(*filter.keyId));
    }
    values.push_back(std::to_string(filter.limit));
    return values;
}

std::string countdownsDatedBeforeSelect(char prefix) {
    const std::string p(1, prefix);
    // The index on (date_text, id) answers it without a scan.
    return "SELECT " + countdownColumnNames(true) + " FROM " + std::string(countdownTable) +
           " WHERE date_text < " + p + "1 AND (date_text, id) > (" + p + "2, " + p +
           "3) ORDER BY date_text, id LIMIT " + p + "4";
}

Countdown storedCountdown(Countdown texts) {
    // Name and message go in empty because only the date and time are checked here.
    const auto parsed = countdownFromTexts("", texts.dateText, texts.timeText, "");
    if (!parsed) {
        throw StoreError(StoreFault::broken, "a stored countdown has a malformed date or time");
    }
    // Without a zone the instant is not looked at.
    if (!texts.zoneName.empty() && !parseUtcText(texts.instantText)) {
        throw StoreError(StoreFault::broken, "a stored countdown has a zone but no instant");
    }
    texts.moment = parsed->moment;
    return texts;
}

std::string countdownKeyText(const Countdown& countdown) {
    // Both no key and an empty text look the same here; boundKey tells them apart by keyId.
    return countdown.keyId ? std::to_string(*countdown.keyId) : std::string();
}

std::size_t countdownTextBytes(const Countdown& countdown) {
    std::size_t bytes = 0;
    for (const CountdownColumn& column : countdownColumns) {
        bytes += (countdown.*column.text).size();
    }
    return bytes;
}

} // namespace service
