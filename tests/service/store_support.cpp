/*
 * Helpers that turn the store's asynchronous add into a blocking call and look into a SQLite file
 * over a connection of their own. Each query opens and closes its connection, and storedCountdowns
 * builds on sqliteQuery's null result to tell failure from a count.
 */
#include "store_support.h"

#include <sqlite3.h>

#include <QFile>
#include <QList>
#include <QtGlobal>

#include <future>

std::string addAndWait(service::CountdownStore& store, service::Countdown countdown) {
    std::promise<service::AddResult> added;
    std::future<service::AddResult> result = added.get_future();
    // The callback refers to the local promise; get() below keeps this frame alive until the value
    // is set.
    store.add(std::move(countdown),
              [&added](service::AddResult outcome) { added.set_value(std::move(outcome)); });
    service::AddResult outcome = result.get();
    if (!outcome.id) {
        throw service::StoreError(outcome.fault, "the countdown could not be stored");
    }
    return *outcome.id;
}

QByteArray sqliteQuery(const QString& path, const QString& sql) {
    sqlite3* connection = nullptr;
    // Empty but not null, so a statement that yields no rows differs from a failed one.
    QByteArray rows = "";
    char* error = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &connection, SQLITE_OPEN_READWRITE,
                        nullptr) != SQLITE_OK ||
        sqlite3_exec(
            connection, sql.toUtf8().constData(),
            [](void* rows, int columns, char** values, char**) {
                QList<QByteArray> row;
                for (int i = 0; i < columns; ++i) {
                    // An SQL NULL comes as a null pointer and reads as an empty column.
                    row << QByteArray(values[i] ? values[i] : "");
                }
                *static_cast<QByteArray*>(rows) += row.join('|') + '\n';
                return 0;
            },
            &rows, &error) != SQLITE_OK) {
        // When opening fails, no exec has set error, so the connection's own message is used.
        qWarning("SQLite: %s", error ? error : sqlite3_errmsg(connection));
        rows = QByteArray();
    }
    sqlite3_free(error);
    sqlite3_close(connection);
    return rows;
}

int storedCountdowns(const QString& database) {
    const QByteArray rows = sqliteQuery(database, "SELECT count(*) FROM countdowns");
    bool counted = false;
    const int count = rows.trimmed().toInt(&counted);
    return counted ? count : -1;
}
