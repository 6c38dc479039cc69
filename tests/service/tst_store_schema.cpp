/*
 * Prepares databases in the states that different service versions leave behind, lets the current
 * service open, refuse or migrate them, and then reads the tables directly to see what changed.
 * made() builds each starting state from SQL statements, and has to run before a store or the
 * executable gets the location it returns. SQLite rows have a file each, while the PostgreSQL rows
 * share one temporary server and database, which made() empties first. Afterwards query(),
 * schemaOf() and contentsOf() look at the database without going through the store, so a fault in
 * the store cannot hide itself.
 */
#include "service_process.h"
#include "store/countdown_store.h"
#include "store/schema_migrations.h"
#include "store_support.h"
#include "temporary_postgres.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <latch>
#include <thread>

namespace {

// For the service process that has to refuse its database; the migrate command is run with an
// empty key instead.
constexpr const char* key = "schema-test-key";

// What the service before schema versions made, to the letter.
const QStringList versionOneSqlite{
    "PRAGMA journal_mode=WAL",
    "CREATE TABLE IF NOT EXISTS countdowns (id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, "
    "message TEXT NOT NULL, date_text TEXT NOT NULL, time_text TEXT NOT NULL) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS started (at INTEGER NOT NULL)",
    "INSERT INTO started VALUES (1700000000)", // long ago, so that a new start shows
};
// Name and message are bytea here but TEXT in SQLite, which is why the inserts differ. There is no
// `started` table on this side, and contentsOf() leaves it out accordingly.
const QStringList versionOnePostgres{
    "CREATE TABLE IF NOT EXISTS countdowns (id text PRIMARY KEY, name bytea NOT NULL, message "
    "bytea NOT NULL, date_text text NOT NULL, time_text text NOT NULL)",
};

// The five columns of version 1. The texts are put between single quotes in SQL as they are, so a
// row must not contain an apostrophe.
struct StoredRow {
    QString id, name, message, dateText, timeText;
};
// Between them the rows cover ids of 32 and 40 characters, a name with letters outside ASCII and
// an emoji of four UTF-8 bytes, an empty message, and both ways to write a time.
const QList<StoredRow> storedRows{
    {"0123456789abcdef0123456789abcdef", "New Year party", "See you!", "2030-12-31", "11:30 PM"},
    {"fedcba9876543210fedcba9876543210fedcba98", "Gr\u00fc\u00dfe \U0001F389", "", "2031-01-01",
     "23:59"},
};

// The rows' inserts as the service before schema versions stored them.
QStringList insertsOfStoredRows(bool postgres) {
    QStringList inserts;
    for (const StoredRow& row : storedRows) {
        // A bytea column gets its text as UTF-8 bytes: "See you!" becomes convert_to('See you!',
        // 'UTF8') for PostgreSQL and plain 'See you!' for SQLite. Columns marked false are quoted
        // text in both.
        const auto value = [postgres](const QString& text, bool bytes) {
            return bytes && postgres ? "convert_to('" + text + "', 'UTF8')" : "'" + text + "'";
        };
        inserts << "INSERT INTO countdowns (id, name, message, date_text, time_text) VALUES (" +
                       value(row.id, false) + ", " + value(row.name, true) + ", " +
                       value(row.message, true) + ", " + value(row.dateText, false) + ", " +
                       value(row.timeText, false) + ")";
    }
    return inserts;
}

// Two statements in one string, with no semicolon at the end. made() adds the separators, and a
// caller can append ", (4, 1)" to insert a second row with the same INSERT.
QString versionTableMade(int version, int readableFrom) {
    return QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL, readable_from "
                          "INTEGER NOT NULL); INSERT INTO schema_version VALUES (%1, %2)")
        .arg(version)
        .arg(readableFrom);
}

} // namespace

// Each database records its schema's version: a database made before there was one opens as
// version 1 with its countdowns; one that only a newer service can use is refused untouched, one
// that an older service can still use opens; instances that start together migrate it once.
class StoreSchemaTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // A failure in initTestCase() keeps the other test functions from running, so without a
        // PostgreSQL server the SQLite rows do not run either.
        QVERIFY(m_directory.isValid());
        m_postgres = std::make_unique<TemporaryPostgres>();
        QVERIFY2(!m_postgres->uri().isEmpty(), qPrintable(m_postgres->error()));
    }

    void opensVersionOneWithItsCountdowns_data() {
        QTest::addColumn<bool>("postgres");
        QTest::newRow("SQLite") << false;
        QTest::newRow("PostgreSQL") << true;
    }

    void opensVersionOneWithItsCountdowns() {
        QFETCH(bool, postgres);
        const std::string location =
            made(postgres, versionOne(postgres) + insertsOfStoredRows(postgres));
        QVERIFY(!location.empty());
        // Makes sure that the version 1 table is there, and that schemaOf() finds it, before its
        // later answers are compared.
        QVERIFY(!schemaOf(postgres, location, "countdowns").isEmpty());
        QByteArray schemaAfter;

        // The first opening migrates; the second finds the current version and must leave the
        // schema as it is. Each pass closes its store at the end, so the second one starts from
        // what is on disk.
        for (int opening = 0; opening < 2; ++opening) {
            const auto store = service::openCountdownStore(location);
            for (const StoredRow& row : storedRows) {
                const auto found = store->find(row.id.toStdString());
                // Leaves the test when the row is missing, before `found` is dereferenced below.
                QVERIFY2(found, qPrintable(row.id));
                QCOMPARE(QString::fromStdString(found->name), row.name);
                QCOMPARE(QString::fromStdString(found->message), row.message);
                QCOMPARE(QString::fromStdString(found->dateText), row.dateText);
                QCOMPARE(QString::fromStdString(found->timeText), row.timeText);
                // Made before zones: the wall-clock moment in each viewer's zone.
                QCOMPARE(QString::fromStdString(found->zoneName), QString());
            }
            // A migrated database has to take new countdowns as well as give back the old ones.
            // Each pass adds one, which the count below includes.
            const std::string added = addAndWait(
                *store, *service::countdownFromTexts("added", "2032-02-02", "10:00", "m"));
            QVERIFY(store->find(added));
            if (opening == 0) {
                schemaAfter = schemaOf(postgres, location, "countdowns");
            }
        }
        // Version 2 added the zone and the instant, version 3 the key's row, once, and version 4
        // the removed countdowns; readable by version 1 still. The countdowns before name no
        // key: the operator's.
        const QByteArray schema = schemaOf(postgres, location, "countdowns");
        // Equal texts mean that the second opening added no column a second time and dropped none.
        QCOMPARE(schema, schemaAfter);
        QVERIFY2(schema.contains("time_zone") && schema.contains("instant") &&
                     schema.contains("key_id"),
                 schema.constData());
        QVERIFY(!schemaOf(postgres, location, "removed_countdowns").isEmpty());
        // The two old rows and the one added in each of the two passes: "4" and a line break. The
        // added ones were given no key either.
        QCOMPARE(query(postgres, location, "SELECT count(*) FROM countdowns WHERE key_id IS NULL"),
                 QByteArray::number(storedRows.size() + 2) + "\n");
        QCOMPARE(query(postgres, location, service::schemaVersionSelect), ownVersionRow());
    }

    void refusesWhatOnlyANewerServiceCanUse_data() {
        QTest::addColumn<bool>("postgres");
        QTest::addColumn<QString>("versionRows");
        QTest::addColumn<QString>("cause");

        // Taken from the service, so the rows stay one step ahead of it when a migration is added.
        const int own = service::serviceSchemaVersion();
        // What decides is the second number: a schema readable from own + 1 is out of reach for
        // this service, which is at own.
        const QString newer = versionTableMade(own + 1, own + 1);
        // %1 stands twice in the text and the first arg() fills both; the second fills %2. With
        // own at 4 it says version 5 twice, then 4.
        const QString needsNewer =
            QStringLiteral("need a newer nortavel-service: their schema is version "
                           "%1, which only services of schema version %1 and later "
                           "can use, and this one has schema version %2")
                .arg(own + 1)
                .arg(own);
        // Extends the INSERT to (own + 1, own + 1), (own, 1). The second row alone would be
        // acceptable, so it is the number of rows that has to cause the refusal.
        const QString twoRows = newer + QStringLiteral(", (%1, 1)").arg(own);
        for (const bool postgres : {false, true}) {
            const QString store = postgres ? "PostgreSQL: " : "SQLite: ";
            QTest::newRow(qPrintable(store + "readable from the next version"))
                << postgres << newer << needsNewer;
            QTest::newRow(qPrintable(store + "two version rows"))
                << postgres << twoRows << "have 2 rows in their schema_version table";
        }
    }

    void refusesWhatOnlyANewerServiceCanUse() {
        QFETCH(bool, postgres);
        QFETCH(QString, versionRows);
        QFETCH(QString, cause);

        const std::string location =
            made(postgres,
                 versionOne(postgres) + insertsOfStoredRows(postgres) + QStringList{versionRows});
        QVERIFY(!location.empty());
        const QByteArray before = contentsOf(postgres, location);
        // Two empty results would compare equal at the end and prove nothing.
        QVERIFY(!before.isEmpty());

        ServiceProcess service(NORTAVEL_SERVICE_EXECUTABLE,
                               {"--database", QString::fromStdString(location)},
                               ServiceProcess::environmentWithKey(key));
        // No base URL means that the service did not get as far as listening.
        QVERIFY(service.baseUrl().isEmpty());
        // waitForFinished() returns false for a process that has already ended, so the state is
        // asked first.
        QVERIFY(service.process().state() == QProcess::NotRunning ||
                service.process().waitForFinished(30000));
        // The exit code has a meaning only after a normal exit; a crash must not pass for a
        // refusal.
        QCOMPARE(service.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.process().exitCode(), 1);
        const QString errors = QString::fromUtf8(service.errors());
        QVERIFY2(errors.startsWith("nortavel-service: the countdowns kept in "),
                 qPrintable(errors));
        QVERIFY2(errors.contains(cause), qPrintable(errors));
        QVERIFY2(errors.trimmed().endsWith("nothing in it was changed"), qPrintable(errors));
        QVERIFY(!service.output().contains("Listening"));

        // For SQLite this covers the file's bytes too, so a write that leaves the tables and rows
        // alike is still noticed.
        QCOMPARE(contentsOf(postgres, location), before);
    }

    void opensWhatAnOlderServiceCanUse_data() {
        QTest::addColumn<bool>("postgres");
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("readableFrom");

        const int own = service::serviceSchemaVersion();
        for (const bool postgres : {false, true}) {
            const QString store = postgres ? "PostgreSQL: " : "SQLite: ";
            // A higher version number is no obstacle by itself as long as readable_from is low
            // enough.
            QTest::newRow(qPrintable(store + "next version, readable from the first"))
                << postgres << own + 1 << 1;
            // The limit case: readable_from equal to the service's own version must still be
            // accepted.
            QTest::newRow(qPrintable(store + "later version, readable from this one"))
                << postgres << own + 5 << own;
        }
    }

    void opensWhatAnOlderServiceCanUse() {
        QFETCH(bool, postgres);
        QFETCH(int, version);
        QFETCH(int, readableFrom);

        // The tables have to be at this service's level already, since a recorded version above
        // its own leaves it nothing to migrate.
        const std::string location =
            made(postgres, currentSchema(postgres) + insertsOfStoredRows(postgres) +
                               QStringList{versionTableMade(version, readableFrom)});
        QVERIFY(!location.empty());
        const QByteArray recorded = query(postgres, location, service::schemaVersionSelect);
        {
            // The block closes the store before the version row is read again.
            const auto store = service::openCountdownStore(location);
            QVERIFY(store->find(storedRows.front().id.toStdString()));
            const std::string added = addAndWait(
                *store, *service::countdownFromTexts("added", "2032-02-02", "10:00", "m"));
            QVERIFY(store->find(added));
        }
        // Neither taken back to this service's version nor made unreadable to older ones.
        QCOMPARE(query(postgres, location, service::schemaVersionSelect), recorded);
        // Checks the row against the numbers put in, so the comparison above cannot pass on two
        // equal failures. Version 5 readable from 1 reads "5|1".
        QCOMPARE(recorded, QString("%1|%2\n").arg(version).arg(readableFrom).toUtf8());
    }

    // `nortavel-service migrate` as a deploy step: a new database gets the schema, one only a
    // newer service can use, or one that is not there, makes it exit 1 with the reason.
    void migrateCommand_data() {
        QTest::addColumn<bool>("postgres");
        QTest::addColumn<QString>("database"); // "new", "newer" or "missing"
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");

        const QString done =
            QStringLiteral("have schema version %1").arg(service::serviceSchemaVersion());
        QTest::newRow("SQLite: new file") << false << "new" << 0 << done;
        QTest::newRow("PostgreSQL: new database") << true << "new" << 0 << done;
        QTest::newRow("SQLite: only a newer service can use it")
            << false << "newer" << 1 << "need a newer nortavel-service";
        QTest::newRow("PostgreSQL: only a newer service can use it")
            << true << "newer" << 1 << "need a newer nortavel-service";
        // Only PostgreSQL has this row, as it needs a server that does not answer.
        QTest::newRow("PostgreSQL: server not there") << true << "missing" << 1 << "cannot connect";
    }

    void migrateCommand() {
        QFETCH(bool, postgres);
        QFETCH(QString, database);
        QFETCH(int, exitCode);
        QFETCH(QString, said);

        const int own = service::serviceSchemaVersion();
        // "new" and "missing" both pass no statements, which leaves a database without tables; for
        // "missing" the location is then replaced.
        std::string location =
            database == "newer"
                ? made(postgres,
                       versionOne(postgres) + QStringList{versionTableMade(own + 1, own + 1)})
                : made(postgres, {});
        QVERIFY(!location.empty());
        if (database == "missing") {
            // A host that begins with a slash is a directory of Unix sockets to libpq. Nothing
            // listens in this one, so the connection fails without any network.
            location = "postgresql://nortavel@/postgres?host=" +
                       m_directory.filePath("no-server-here").toStdString();
        }
        const QByteArray before = database == "newer" ? contentsOf(postgres, location) : "";

        QProcess migrate;
        // The rows that succeed show that migrating works without an API key being supplied.
        migrate.setProcessEnvironment(ServiceProcess::environmentWithKey(QByteArray()));
        migrate.start(NORTAVEL_SERVICE_EXECUTABLE,
                      {"migrate", "--database", QString::fromStdString(location)});
        QVERIFY(migrate.waitForFinished(60000));
        QCOMPARE(migrate.exitStatus(), QProcess::NormalExit);
        QCOMPARE(migrate.exitCode(), exitCode);
        // Success is reported on standard output and the reason for a failure on standard error,
        // so each row reads the stream its exit code calls for.
        const QString output = QString::fromUtf8(exitCode == 0 ? migrate.readAllStandardOutput()
                                                               : migrate.readAllStandardError());
        QVERIFY2(output.contains(said), qPrintable(output));

        if (database == "newer") {
            QCOMPARE(contentsOf(postgres, location), before);
        }
        // A failed migration leaves no new schema to look at, and with "missing" the shared server
        // was not the one addressed.
        if (exitCode != 0) {
            return;
        }
        QCOMPARE(query(postgres, location, service::schemaVersionSelect),
                 QString("%1|1\n").arg(own).toUtf8());
        // Succeeds only if the countdowns table was made, and shows that it is empty.
        QCOMPARE(query(postgres, location, "SELECT count(*) FROM countdowns"), QByteArray("0\n"));
    }

    // Whatever isolation the server gives a transaction by default: under repeatable read, a
    // snapshot taken before the lock would not see the schema that the instance before made.
    void migratesOnceWhenInstancesStartTogether_data() {
        QTest::addColumn<QString>("isolation");
        QTest::newRow("read committed") << "read committed";
        QTest::newRow("repeatable read") << "repeatable read";
        QTest::newRow("serializable") << "serializable";
    }

    void migratesOnceWhenInstancesStartTogether() {
        QFETCH(QString, isolation);
        constexpr int instances = 8;
        const std::string location = made(true, {});
        QVERIFY(!location.empty());
        // ALTER SYSTEM takes no transaction block: one statement a query.
        QVERIFY(!m_postgres
                     ->query("ALTER SYSTEM SET default_transaction_isolation = '" + isolation + "'")
                     .isNull());
        QVERIFY(!m_postgres->query("SELECT pg_reload_conf()").isNull());
        // Set up before the checks that follow, because a failing one returns at once and the
        // setting would otherwise stay for later tests on the same server.
        const auto restore = qScopeGuard([this] {
            m_postgres->query("ALTER SYSTEM RESET default_transaction_isolation");
            m_postgres->query("SELECT pg_reload_conf()");
        });
        // Confirms that the reload has taken effect; otherwise the three rows could all run under
        // the same isolation.
        QCOMPARE(m_postgres->query("SHOW default_transaction_isolation").trimmed(),
                 isolation.toUtf8());
        // Holds each thread until all eight have arrived, so that they open the database as nearly
        // together as possible instead of one after another.
        std::latch ready(instances);
        // One element for each thread, with the size fixed beforehand: no two threads write to the
        // same place and no lock is needed.
        std::vector<QString> failures(instances);
        {
            // The jthreads join when this vector is destroyed at the end of the block, so
            // `failures` is complete before it is read.
            std::vector<std::jthread> starting;
            for (int i = 0; i < instances; ++i) {
                // `i` is captured by value because the loop moves on while the thread runs; what
                // is captured by reference outlives the threads.
                starting.emplace_back([&, i] {
                    ready.arrive_and_wait();
                    // An exception that left the thread would end the whole test program. It is
                    // kept as text and checked on the test's own thread.
                    try {
                        service::openCountdownStore(location);
                    } catch (const std::exception& error) {
                        failures[i] = QString::fromUtf8(error.what());
                    }
                });
            }
        }
        for (const QString& failure : failures) {
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        }
        // A migration done twice could leave a second version row, and the result would then have
        // more than this one line.
        QCOMPARE(query(true, location, service::schemaVersionSelect), ownVersionRow());
        QCOMPARE(query(true, location, "SELECT count(*) FROM countdowns"), QByteArray("0\n"));
    }

private:
    // This service's schema version, readable from version 1 on: every migration only adds.
    static QByteArray ownVersionRow() {
        // Columns are parted by a bar and the row ends with a line break: schema version 4 gives
        // "4|1".
        return QByteArray::number(service::serviceSchemaVersion()) + "|1\n";
    }

    static QStringList versionOne(bool postgres) {
        return postgres ? versionOnePostgres : versionOneSqlite;
    }

    // Version 1 and every migration after it: what a newer service has at least.
    static QStringList currentSchema(bool postgres) {
        QStringList statements = versionOne(postgres);
        for (const service::Migration& migration : service::schemaMigrations()) {
            // Version 1 is already there from versionOne(), in the form that databases without a
            // version row have.
            if (migration.version > 1) {
                for (const std::string& sql : postgres ? migration.postgres : migration.sqlite) {
                    statements << QString::fromStdString(sql);
                }
            }
        }
        return statements;
    }

    // A database of its own for the test row, made by `statements`; its location.
    std::string made(bool postgres, const QStringList& statements) {
        if (postgres) {
            // Names each table that a PostgreSQL row may have left in the shared database. A
            // migration that makes another table needs it added here, or the next row would start
            // with it. A null answer means that the query failed, an empty one only that it
            // returned no rows.
            if (m_postgres
                    ->query("DROP TABLE IF EXISTS countdowns, schema_version, started, api_keys, "
                            "removed_countdowns")
                    .isNull() ||
                (!statements.isEmpty() && m_postgres->query(statements.join("; ")).isNull())) {
                // An empty location reports the failure, and the tests check for it before they go
                // on.
                return {};
            }
            return m_postgres->uri().toStdString();
        }
        // The row's tag and the function's name make the path, as in
        // "SQLite-opensVersionOneWithItsCountdowns.db". Tags have to differ within a function, or
        // two rows would share a file.
        const QString path = m_directory.filePath(QString(QTest::currentDataTag()) + "-" +
                                                  QTest::currentTestFunction() + ".db");
        sqlite3* connection = nullptr;
        sqlite3_open_v2(QFile::encodeName(path).constData(), &connection,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        // Stops at the first statement that fails. It also fails on a connection that could not be
        // opened, so this one result covers both steps.
        const int made = sqlite3_exec(connection, statements.join("; ").toUtf8().constData(),
                                      nullptr, nullptr, nullptr);
        // Closing the last connection to a database in WAL mode normally writes the log back, so
        // the file itself then holds the rows.
        sqlite3_close(connection);
        return made == SQLITE_OK ? path.toStdString() : std::string();
    }

    QByteArray query(bool postgres, const std::string& location, const QString& sql) {
        // `location` matters for SQLite alone; PostgreSQL queries go to the shared server.
        return postgres ? m_postgres->query(sql)
                        : sqliteQuery(QString::fromStdString(location), sql);
    }

    // The tables and their columns, or those of `table`.
    QByteArray schemaOf(bool postgres, const std::string& location, const QString& table = {}) {
        if (postgres) {
            // Describes columns only, in a fixed order so that two readings can be compared as
            // text; indexes and constraints do not appear.
            return query(true, location,
                         "SELECT table_name, column_name, data_type, is_nullable, column_default "
                         "FROM information_schema.columns WHERE table_schema = 'public' " +
                             (table.isEmpty() ? QString() : "AND table_name = '" + table + "' ") +
                             "ORDER BY table_name, ordinal_position");
        }
        // SQLite keeps each CREATE statement as text and updates it when a column is added, so a
        // new column's name can be searched for in the result.
        return query(false, location,
                     "SELECT type, name, sql FROM sqlite_master " +
                         (table.isEmpty() ? QString() : "WHERE tbl_name = '" + table + "' ") +
                         "ORDER BY name");
    }

    // Everything the database holds: its tables and rows, and a SQLite file's bytes as well.
    QByteArray contentsOf(bool postgres, const std::string& location) {
        QByteArray contents;
        if (!postgres) {
            QFile file(QString::fromStdString(location));
            if (!file.open(QIODevice::ReadOnly)) {
                // An unreadable file gives an empty result, which the refusal test rejects before
                // it starts the service.
                return {};
            }
            // The bytes are taken before the queries below open the file.
            contents = file.readAll();
        }
        contents += schemaOf(postgres, location);
        // removed_countdowns is asked for although version 1 lacks it: it would show up if a
        // service that refused the database had made it.
        for (const QString table :
             {"schema_version", "countdowns", "started", "removed_countdowns"}) {
            if (!postgres || table != "started") {
                // Sorted by the first column, as SQL promises no order of its own and the texts
                // are compared as a whole.
                contents += query(postgres, location, "SELECT * FROM " + table + " ORDER BY 1");
            }
        }
        return contents;
    }

    QTemporaryDir m_directory;
    // One server for all rows, started in initTestCase() and null until then.
    std::unique_ptr<TemporaryPostgres> m_postgres;
};

QTEST_GUILESS_MAIN(StoreSchemaTest)
#include "tst_store_schema.moc"
