/*
 * Runs the service's executable as child processes on real databases, makes and revokes keys
 * through its command line, posts forms over HTTP with those keys, and compares the answers with
 * the database's rows and the access log. The first two tests share a fixture, a database with
 * three prepared keys and running instances, which is built when a row first needs it and kept
 * while the rows stay on the same kind of database. The other tests drop the fixtures and start
 * from an empty database. The PostgreSQL server is started once, before all of them, and each use
 * of it empties the same tables.
 */
#include "service_process.h"
#include "store_support.h"
#include "temporary_postgres.h"

#include <httplib.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <sqlite3.h>

#include <map>
#include <memory>

namespace {

// Given to each instance through its environment and sent in the header like a user's key.
constexpr const char* operatorKey = "operator-test-key";
// A complete form that should be accepted, so that the key alone decides the answer. The year 2999
// keeps the moment in the future.
const std::string form = "name_form=n&date_form=2999-01-01&time_form=10%3A00&message_form=m";

struct CommandRun {
    // Stays -1 when the command did not start, crashed or ran over its time, and so matches none
    // of the codes 0, 1 and 2 the tests expect.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// One database of each kind for the test; PostgreSQL's is emptied for each use.
struct Database {
    bool postgres = false;
    // A file path for SQLite, a connection URI for PostgreSQL; the service takes either in the
    // same option or variable.
    QString location;
    // Not owned: the server must outlive each Database that points to it. It is read for
    // PostgreSQL only.
    const TemporaryPostgres* server = nullptr;

    QStringList arguments() const { return {"--database", location}; }
    QByteArray query(const QString& sql) const {
        return postgres ? server->query(sql) : sqliteQuery(location, sql);
    }
};

// A command of the service (`key ...`, `countdown ...`) on the database.
CommandRun serviceCommand(const Database& database, const QStringList& arguments) {
    // The database from the environment, so that the command line ends as each test wrote it.
    QProcessEnvironment environment = ServiceProcess::environmentWithKey(QByteArray());
    environment.insert("NORTAVEL_SERVICE_DATABASE", database.location);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(NORTAVEL_SERVICE_EXECUTABLE, arguments);
    CommandRun run;
    // A command still running after 30 s is killed when the QProcess is destroyed on return. Its
    // output is read in that case too, so a failed check can show it.
    if (process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit) {
        run.exitCode = process.exitCode();
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// The arguments go through unchanged and last. A test can therefore end them with "--expires" and
// see the missing value reported; an option added behind it could be taken for the value.
CommandRun keyCommand(const Database& database, const QStringList& arguments) {
    return serviceCommand(database, QStringList{"key"} + arguments);
}

// An instance on the database, its access log (standard error) kept as it comes.
class Instance {
public:
    // The one-second key cache lets a revocation take effect soon enough to wait for. Arguments of
    // the caller come after it.
    Instance(const Database& database, const QStringList& arguments = {})
        : m_process(NORTAVEL_SERVICE_EXECUTABLE,
                    database.arguments() + QStringList{"--key-cache-seconds", "1"} + arguments,
                    ServiceProcess::environmentWithKey(operatorKey)) {}

    bool started() const { return !m_process.baseUrl().isEmpty(); }
    // Adds what has come since to what was kept, so a line read by one check is still there for
    // the next, and later rows also search the log of earlier ones.
    QByteArray log() {
        m_log += m_process.errors();
        return m_log;
    }
    // Stops it as systemd does, and waits until it is gone.
    bool stop() {
        // On Unix this is SIGTERM, which the service can catch to finish its work, unlike the
        // SIGKILL of kill().
        m_process.process().terminate();
        const bool stopped = m_process.process().waitForFinished(30000);
        // Read once more after the exit, to keep what the service wrote while stopping.
        log();
        return stopped;
    }

    // The defaults stand for "no answer": status 0 is no HTTP status, so a refused connection
    // fails the comparison with the expected one.
    struct Answer {
        int status = 0;
        QString error;
        QByteArray requestId;
    };
    Answer post(const QByteArray& key, const std::string& header = "Api-Key") {
        // A new client for each post, so no connection is carried over from one key to the next.
        httplib::Client client("127.0.0.1", QUrl(m_process.baseUrl()).port());
        const auto answer =
            client.Post("/wizard/clockgen-CF_GPT.php", {{header, key.toStdString()}}, form,
                        "application/x-www-form-urlencoded");
        if (!answer) {
            return {};
        }
        // The error is empty when the body is not a JSON object or has no "error" string, which is
        // what the rows with status 200 expect.
        return {answer->status,
                QJsonDocument::fromJson(QByteArray::fromStdString(answer->body))
                    .object()
                    .value("error")
                    .toString(),
                QByteArray::fromStdString(answer->get_header_value("X-Request-Id"))};
    }

private:
    ServiceProcess m_process;
    QByteArray m_log;
};

// In UTC, not local time, to agree with the dates that the key commands read and print. Today is
// still accepted as an expiry, while a day gone by is refused.
QString today() {
    return QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate);
}

} // namespace

// Users' keys against the real executable, on SQLite and on PostgreSQL: which keys the service
// takes and how it refuses the others, the key commands and their bad input, and that no key
// appears anywhere but on the one line of `key add`.
class ServiceKeysTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before the tests and skips them all if it fails, so they can count on the
    // directory and the server.
    void initTestCase() {
        QVERIFY(m_directory.isValid());
        m_postgres = std::make_unique<TemporaryPostgres>();
        QVERIFY2(!m_postgres->uri().isEmpty(), qPrintable(m_postgres->error()));
    }

    void takesAndRefusesKeys_data() {
        QTest::addColumn<bool>("postgres");
        QTest::addColumn<QString>("presented");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QByteArray>("logged"); // the access log's key field

        // All rows of one kind of database come before the other's. Mixing them would make
        // fixtureFor rebuild the fixture at each change.
        for (const bool postgres : {false, true}) {
            const auto row = [postgres](const char* name, const char* presented, int status,
                                        const char* error, const char* logged,
                                        const char* header = "Api-Key") {
                QTest::addRow("%s, %s", postgres ? "PostgreSQL" : "SQLite", name)
                    << postgres << QString(presented) << QByteArray(header) << status
                    << QString(error) << QByteArray(logged);
            };
            // An unknown and a revoked key get the same text, so the answer does not tell that a
            // key once existed; an expired key is told so. The log does tell them apart: it names
            // the owner of a revoked or expired key and writes "-" for a key that matches none.
            const char* wrong = "Wrong API key";
            row("the operator's key", "operator", 200, "", "operator");
            row("a user's key", "alice", 200, "", "alice");
            // HTTP header names are case-insensitive, so all three spellings must work.
            row("a user's key, the header in capitals", "alice", 200, "", "alice", "API-KEY");
            row("a user's key, the header in lower case", "alice", 200, "", "alice", "api-key");
            row("unknown", "unknown", 401, wrong, "-");
            // Used on both instances, then revoked: each refuses it within its cache time.
            row("revoked", "revoked", 401, wrong, "carol");
            row("expired", "expired", 401, "This API key has expired", "bob");
            row("empty", "empty", 401, wrong, "-");
            row("very long", "very long", 401, wrong, "-");
            row("non-ASCII", "non-ASCII", 401, wrong, "-");
            // The whole key must match; beginning with a valid one is not enough.
            row("a user's key with a byte more", "alice+", 401, wrong, "-");
        }
    }

    void takesAndRefusesKeys() {
        QFETCH(bool, postgres);
        QFETCH(QString, presented);
        QFETCH(QByteArray, header);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(QByteArray, logged);

        Fixture* fixture = fixtureFor(postgres);
        QVERIFY(fixture);
        const QByteArray alice = fixture->keys.value("alice");
        // "unknown" has the form of a real key, "nvk_" and 43 characters, but was not issued.
        // "non-ASCII" drops the first six bytes of alice's key and puts "nvk_" and a two-byte
        // letter there, so the length stays 47 and the length alone cannot refuse it.
        const QMap<QString, QByteArray> presentedKeys{
            {"operator", operatorKey},
            {"alice", alice},
            {"alice+", alice + "A"},
            {"unknown", "nvk_" + QByteArray(43, 'A')},
            {"revoked", fixture->keys.value("carol")},
            {"expired", fixture->keys.value("bob")},
            {"empty", ""},
            {"very long", alice + QByteArray(6000, 'x')},
            {"non-ASCII", "nvk_\xC3\xA9" + alice.mid(6)},
        };
        // The names in the rows must be those of the map: value() returns an empty array for a
        // missing one, which would quietly test the empty key instead.
        const QByteArray key = presentedKeys.value(presented);
        // Against the instance that did not make the keys, where there are two.
        Instance& instance = *fixture->instances.back();

        // Countdowns of the operator's key are stored with a NULL key_id. For "-" the inner SELECT
        // finds no row, the comparison with NULL is not true for any countdown, and the count is
        // 0.
        const auto countWith = [&fixture](const QByteArray& name) {
            const QString which = name == "operator" ? "key_id IS NULL"
                                                     : "key_id = (SELECT id FROM api_keys WHERE "
                                                       "name = '" +
                                                           QString::fromUtf8(name) + "')";
            return fixture->database.query("SELECT count(*) FROM countdowns WHERE " + which);
        };
        const QByteArray total = "SELECT count(*) FROM countdowns";
        // Differences are compared, not totals, because earlier rows and the building of the
        // fixture have stored countdowns in the same database.
        const QByteArray before = fixture->database.query(total);
        const QByteArray madeBefore = countWith(logged);

        const Instance::Answer answer = instance.post(key, header.toStdString());
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.error, error);
        // Stored only when taken, and by the key's row.
        const int added = status == 200 ? 1 : 0;
        QCOMPARE(fixture->database.query(total).trimmed().toInt(),
                 before.trimmed().toInt() + added);
        // For carol and bob this also shows that a refused key, though recognised, gains no
        // countdown.
        if (logged != "-") {
            QCOMPARE(countWith(logged).trimmed().toInt(), madeBefore.trimmed().toInt() + added);
        }
        // The log line can arrive after the answer, so this retries for a while. The request's id
        // ties the line to this post, and the newline makes the name the last field, so a longer
        // one does not match.
        QTRY_VERIFY2(instance.log().contains(" ms " + answer.requestId + " " + logged + "\n"),
                     instance.log().constData());
        // The log has been collected since the instance started, so this covers the fixture's own
        // posts and the earlier rows too.
        for (const QByteArray& each : fixture->keys) {
            QVERIFY(!instance.log().contains(each));
        }
    }

    // Each bad input gets its message and exit code 2, and changes nothing.
    void refusesBadCommands_data() {
        QTest::addColumn<bool>("postgres");
        // The real key is random and made with the fixture, after this table is filled, so the
        // rows hold a placeholder.
        QTest::addColumn<QStringList>("arguments"); // "ALICE" stands for alice's key
        QTest::addColumn<QString>("message");

        for (const bool postgres : {false, true}) {
            const auto row = [postgres](const char* name, const QStringList& arguments,
                                        const QString& message) {
                QTest::addRow("%s, %s", postgres ? "PostgreSQL" : "SQLite", name)
                    << postgres << arguments << message;
            };
            // The messages are fragments looked for within standard error, so the rows need not
            // repeat the whole text.
            const QString badName = "a key's name is 1 to 64 letters, digits";
            row("no command", {}, "key needs add, list or revoke");
            row("unknown command", {"remove", "alice"},
                "key needs add, list or revoke, not \"remove\"");
            row("add without a name", {"add"}, "key add needs the key's NAME");
            row("name with a space", {"add", "a b"}, badName);
            // One character over the limit of 64.
            row("name too long", {"add", QString(65, 'a')}, badName);
            row("name beginning with a dot", {"add", ".a"}, badName);
            row("the operator's name", {"add", "operator"}, "\"operator\" names the service's own");
            row("a key given as the name", {"add", "ALICE"}, "cannot begin with nvk_");
            row("a key given to revoke", {"revoke", "ALICE"}, "cannot begin with nvk_");
            row("duplicate name", {"add", "alice"}, "a key named \"alice\" exists already");
            row("a date in the past", {"add", "x", "--expires", "2020-01-01"}, "is in the past");
            // 2031 is not a leap year: the form is right, but the day does not exist.
            row("a date that does not exist", {"add", "x", "--expires", "2031-02-29"},
                "--expires needs a date of the form YYYY-MM-DD, not \"2031-02-29\"");
            row("a date in another form", {"add", "x", "--expires", "31.12.2031"},
                "--expires needs a date of the form YYYY-MM-DD");
            // The option ends the command line, with nothing after it that could be its value.
            row("no date", {"add", "x", "--expires"}, "--expires needs a value");
            row("no countdowns a minute", {"add", "x", "--per-minute", "0"},
                "--per-minute needs a number from 1 to 100000000, not \"0\"");
            row("a rate that is not a number", {"add", "x", "--per-minute", "ten"},
                "--per-minute needs a number");
            row("a negative rate", {"add", "x", "--per-minute", "-5"},
                "--per-minute needs a number");
            row("revoke without a name", {"revoke"}, "key revoke needs the key's NAME");
            row("revoke an unknown name", {"revoke", "nobody"}, "there is no key named \"nobody\"");
            // The fixture has revoked carol already, so a single revoke here is the second one.
            row("revoke twice", {"revoke", "carol"}, "the key \"carol\" was revoked already");
            row("an unknown option", {"list", "--bogus"}, "unknown option \"--bogus\"");
            row("in memory", {"list", "--in-memory"}, "--in-memory keeps no keys");
        }
    }

    void refusesBadCommands() {
        QFETCH(bool, postgres);
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);

        Fixture* fixture = fixtureFor(postgres);
        QVERIFY(fixture);
        // Both snapshots are ordered by id, since SQL promises no row order without it and an
        // equal table might otherwise compare as different.
        const QByteArray keysBefore = fixture->database.query("SELECT * FROM api_keys ORDER BY id");
        // The replacement is case-sensitive, so the lower-case name "alice" in other rows is left
        // alone.
        arguments.replaceInStrings("ALICE", QString::fromUtf8(fixture->keys.value("alice")));
        const CommandRun run = keyCommand(fixture->database, arguments);
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.out, QByteArray());
        QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
        // A key typed in the place of a name must not be echoed in the message, which could end up
        // in a terminal's history or a log.
        for (const QByteArray& each : fixture->keys) {
            QVERIFY2(!run.err.contains(each), run.err.constData());
        }
        QCOMPARE(fixture->database.query("SELECT * FROM api_keys ORDER BY id"), keysBefore);
    }

    // `key list` names each key's dates, its last use (written when the instance stops, if not
    // within the minute), the countdowns made with it and its state; never a key.
    void listsKeysAndTheirUse_data() {
        QTest::addColumn<bool>("postgres");
        QTest::newRow("SQLite") << false;
        QTest::newRow("PostgreSQL") << true;
    }

    void listsKeysAndTheirUse() {
        QFETCH(bool, postgres);
        // Ends the instances of an earlier fixture first: on PostgreSQL, fresh() drops the tables
        // they would still be using.
        m_fixtures.clear();
        const Database database = fresh(postgres);
        // One key with its own rate and no expiry, one with an expiry and no rate, so the list
        // shows both a set value and the default in each column.
        const QByteArray alice = addedKey(database, {"add", "alice", "--per-minute", "5"});
        const QByteArray bob = addedKey(database, {"add", "bob", "--expires", today()});
        QVERIFY(!alice.isEmpty() && !bob.isEmpty());
        {
            Instance instance(database);
            QVERIFY(instance.started());
            QCOMPARE(instance.post(alice).status, 200);
            QCOMPARE(instance.post(alice).status, 200);
            QCOMPARE(instance.post(operatorKey).status, 200);
            // The instance must be stopped before the list is read, because stopping is what
            // writes the last use for certain.
            QVERIFY(instance.stop());
        }
        // Revoked only now, unused, so bob's row shows a revoked key with "never" and 0
        // countdowns.
        QCOMPARE(keyCommand(database, {"revoke", "bob"}).exitCode, 0);

        // The countdowns one key made, and a name no key has.
        const CommandRun byAlice =
            serviceCommand(database, {"countdown", "list", "--key", "alice"});
        QCOMPARE(byAlice.exitCode, 0);
        // The newline in front matters: without it "12 countdowns" would match too.
        QVERIFY2(byAlice.out.endsWith("\n2 countdowns\n"), byAlice.out.constData());
        QCOMPARE(serviceCommand(database, {"countdown", "list", "--key", "bob"})
                     .out.split('\n')
                     .value(1),
                 QByteArray("0 countdowns"));
        const CommandRun byNobody =
            serviceCommand(database, {"countdown", "list", "--key", "nobody"});
        QCOMPARE(byNobody.exitCode, 2);
        QVERIFY2(byNobody.err.contains("no key is named \"nobody\""), byNobody.err.constData());
        // Three, because the operator's countdown is in the full list though it belongs to no
        // named key.
        const CommandRun everyone = serviceCommand(database, {"countdown", "list"});
        QVERIFY2(everyone.out.endsWith("\n3 countdowns\n"), everyone.out.constData());

        const CommandRun run = keyCommand(database, {"list"});
        QCOMPARE(run.exitCode, 0);
        // Checked before the lines are compared, as a key in the output is a failure whatever the
        // layout.
        QVERIFY(!run.out.contains(alice) && !run.out.contains(bob) && !run.err.contains(alice));
        const QList<QByteArray> lines = run.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 3);
        // simplified() reduces the padding between columns to single spaces, so the test does not
        // depend on column widths.
        QVERIFY2(lines[0].simplified() ==
                     "NAME CREATED EXPIRES LAST USED COUNTDOWNS PER MINUTE STATE",
                 lines[0].constData());
        const QString minute = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d";
        const QString created = today() + " \\d\\d:\\d\\d";
        // After the last use come 2 countdowns, the rate of 5 a minute and the state. The first
        // "never" is the expiry.
        QVERIFY2(QRegularExpression("^alice " + created + " never " + minute + " 2 5 active$")
                     .match(QString::fromUtf8(lines[1].simplified()))
                     .hasMatch(),
                 lines[1].constData());
        // The expiry is a date without a time, and the state carries the day of the revocation.
        QVERIFY2(QRegularExpression("^bob " + created + " " + today() +
                                    " never 0 default revoked " + today() + "$")
                     .match(QString::fromUtf8(lines[2].simplified()))
                     .hasMatch(),
                 lines[2].constData());

        // An expiry past is "expired".
        QVERIFY(!database
                     .query("UPDATE api_keys SET revoked = NULL, expires = '2000-01-01' "
                            "WHERE name = 'bob'")
                     .isNull());
        const CommandRun expired = keyCommand(database, {"list"});
        QVERIFY2(expired.out.split('\n').value(2).simplified().endsWith(" expired"),
                 expired.out.constData());
    }

    // With SQLite a command waits up to 5 s for a writer that holds the database, then gives up
    // with a message and changes nothing.
    void waitsForABusySqliteDatabase() {
        m_fixtures.clear();
        const Database database = fresh(false);
        // Runs before the lock is taken, on a path with no file yet, so the command timed below
        // meets a database that has been opened once.
        QCOMPARE(keyCommand(database, {"list"}).exitCode, 0);
        sqlite3* writer = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(database.location).constData(), &writer),
                 SQLITE_OK);
        // Closes the connection on an early return too, which also rolls back a transaction left
        // open.
        const auto closeWriter = qScopeGuard([writer] { sqlite3_close(writer); });
        // IMMEDIATE takes SQLite's write lock at once; a plain BEGIN would take none until its
        // first statement, and the command would not have to wait.
        QCOMPARE(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

        QElapsedTimer waited;
        waited.start();
        const CommandRun busy = keyCommand(database, {"add", "alice"});
        // Code 1 is a failure to do the work, as opposed to 2 for bad input.
        QCOMPARE(busy.exitCode, 1);
        // Half a second less than the 5 s wait, to leave room for timing. A command that gave up
        // at once would fail here.
        QVERIFY2(waited.elapsed() >= 4500, qPrintable(QString::number(waited.elapsed())));
        QVERIFY2(busy.err.contains("stayed busy for 5 s") &&
                     busy.err.contains("nothing was changed"),
                 busy.err.constData());
        QCOMPARE(busy.out, QByteArray());

        QCOMPARE(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        // Also shows that the failed attempt left no alice behind, since a duplicate name is
        // refused.
        QVERIFY(!addedKey(database, {"add", "alice"}).isEmpty());
    }

    // Stops the last instances while the server and the directory still exist.
    void cleanupTestCase() { m_fixtures.clear(); }

private:
    // A database with three keys (alice; bob, expired; carol, revoked) and the instances on it:
    // one for SQLite, two sharing PostgreSQL.
    struct Fixture {
        Database database;
        QMap<QByteArray, QByteArray> keys; // by name
        // Held by pointer, so a reference to an instance stays valid when the vector grows.
        std::vector<std::unique_ptr<Instance>> instances;
    };

    // Returns the fixture kept for this kind of database or builds one, and nullptr when a step
    // fails. It is stored at the very end, so a half-built one is not reused and the next row
    // tries again. The pointer holds until m_fixtures is cleared. Run in order, the two tests
    // using it go SQLite, PostgreSQL, SQLite, PostgreSQL, which makes four builds.
    Fixture* fixtureFor(bool postgres) {
        if (auto found = m_fixtures.find(postgres); found != m_fixtures.end()) {
            return found->second.get();
        }
        m_fixtures.clear(); // one database of each kind at a time
        auto fixture = std::make_unique<Fixture>();
        fixture->database = fresh(postgres);
        for (const char* name : {"alice", "bob", "carol"}) {
            // `key add` refuses a date in the past, so bob starts with today's and is moved back
            // to 2000 in the table below. Comparing with a QByteArray compares the characters, not
            // the pointers.
            const QStringList expiry =
                name == QByteArray("bob") ? QStringList{"--expires", today()} : QStringList{};
            fixture->keys[name] = addedKey(fixture->database, QStringList{"add", name} + expiry);
            if (fixture->keys[name].isEmpty()) {
                return nullptr;
            }
        }
        // Done before the instances start, so none can have read bob's key with its old date. A
        // null result means the query failed.
        if (fixture->database.query("UPDATE api_keys SET expires = '2000-01-01' WHERE name = 'bob'")
                .isNull()) {
            return nullptr;
        }
        for (int i = 0; i < (postgres ? 2 : 1); ++i) {
            fixture->instances.push_back(std::make_unique<Instance>(fixture->database));
            Instance& instance = *fixture->instances.back();
            // Carol's key has to be accepted by each instance before it is revoked. Otherwise the
            // later 401 would not show that an instance lets go of a key it had taken.
            if (const int status = instance.post(fixture->keys["carol"]).status; status != 200) {
                qWarning("an instance answered %d for a user's key: %s", status,
                         instance.log().data());
                return nullptr;
            }
        }
        if (keyCommand(fixture->database, {"revoke", "carol"}).exitCode != 0) {
            return nullptr;
        }
        // Each instance held carol's key; within its cache time (1 s here), each refuses it.
        for (const auto& instance : fixture->instances) {
            // Posts again until the key is refused, for at most 5 s against a cache time of 1 s. A
            // post that is still accepted may store one more countdown for carol.
            if (!QTest::qWaitFor(
                    [&] { return instance->post(fixture->keys["carol"]).status == 401; }, 5000)) {
                qWarning("a revoked key was still taken after 5 s");
                return nullptr;
            }
        }
        // The map takes over ownership; the fixture itself does not move, so the returned pointer
        // is the one later rows find.
        return m_fixtures.emplace(postgres, std::move(fixture)).first->second.get();
    }

    // An empty database: a new SQLite file, or PostgreSQL's tables dropped.
    Database fresh(bool postgres) {
        Database database;
        database.postgres = postgres;
        database.server = m_postgres.get();
        if (postgres) {
            // IF EXISTS lets the first use pass, when there are no tables yet. The URI is the same
            // each time, so an earlier Database for PostgreSQL now names the emptied one.
            m_postgres->query("DROP TABLE IF EXISTS countdowns, schema_version, started, api_keys");
            database.location = m_postgres->uri();
        } else {
            // The counter gives a path not used before, "1.db", then "2.db"; the file itself is
            // left for the service to create.
            database.location = m_directory.filePath(QString::number(++m_files) + ".db");
        }
        return database;
    }

    // The key that `key add` printed: its only line on standard output; empty when it failed.
    static QByteArray addedKey(const Database& database, const QStringList& arguments) {
        const CommandRun run = keyCommand(database, arguments);
        const QByteArray key = run.out.trimmed();
        // Besides the exit code this demands exactly one line, the form "nvk_" with 43 characters
        // of the URL-friendly base64 alphabet, and that standard error does not repeat the key.
        if (run.exitCode != 0 || run.out.count('\n') != 1 ||
            !QRegularExpression("^nvk_[A-Za-z0-9_-]{43}$")
                 .match(QString::fromUtf8(key))
                 .hasMatch() ||
            run.err.contains(key)) {
            qWarning("key add failed: %s", run.err.constData());
            return {};
        }
        return key;
    }

    // Members are destroyed in reverse order, so fixtures with their running instances go before
    // the server and the directory they use. Keep m_fixtures below both.
    QTemporaryDir m_directory;
    std::unique_ptr<TemporaryPostgres> m_postgres;
    // Keyed by whether it is PostgreSQL. It holds one fixture at most, as fixtureFor clears it
    // before building another.
    std::map<bool, std::unique_ptr<Fixture>> m_fixtures;
    int m_files = 0;
};

// The tests need an application object for their processes and timed waits, but no display.
QTEST_GUILESS_MAIN(ServiceKeysTest)
#include "tst_service_keys.moc"
