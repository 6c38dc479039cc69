/*
 * Loads a service process from several writer threads, sends it SIGTERM in mid-flow and checks
 * that what the clients heard agrees with what the service kept. The writers post one countdown at
 * a time and record the outcome in one shared Tally under its mutex. The signal goes out once 300
 * countdowns exist; the writers are joined after the process has exited, and from then on the
 * tally is read without the lock. The tally is then compared with the access log, and the created
 * countdowns are fetched from a second process started on the same database.
 */
#include "raw_http_client.h"
#include "service_process.h"
#include "temporary_postgres.h"

#include <httplib.h>

#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr const char* key = "stop-test-key";
// Also the expected count of refusals at the end, since a writer returns at its first failed
// connect and so adds at most one.
constexpr int writers = 16;

QByteArray post(const QByteArray& name) {
    return countdownPost(name, key);
}

// What the writers heard, request by request.
struct Tally {
    // Guards the fields below while writers run. The test thread may read them bare only after
    // joining the writers.
    std::mutex mutex;
    QMap<int, int> answers;                           // by status
    QList<std::pair<QByteArray, QByteArray>> created; // page path and name, for each 200
    int refusedAtConnect = 0;
    // Reported but not counted as a fault, unlike silence on a connection that has already
    // answered.
    int nothingOnAFreshConnection = 0;
    QStringList faults; // what must never happen

    int createdCount() {
        const std::lock_guard lock(mutex);
        return static_cast<int>(created.size());
    }
};

// Posts on one kept-alive connection after another until a connection is refused (or `over`): a
// new one is opened when an answer says Connection: close.
void postUntilRefused(int port, int writer, Tally& tally, const std::atomic<bool>& over) {
    std::unique_ptr<RawHttpClient> client;
    // True until the connection has given its first answer; it decides how a missing answer is
    // judged.
    bool fresh = true;
    // The flag is looked at only between requests, so a writer already waiting for an answer can
    // take up to 30 s to notice it.
    for (int n = 0; !over; ++n) {
        if (!client) {
            client = std::make_unique<RawHttpClient>(port);
            fresh = true;
            if (!client->isConnected()) {
                const std::lock_guard lock(tally.mutex);
                // Reset during the handshake, when the listener goes: refused all the same.
                if (client->connectError() == ECONNREFUSED ||
                    client->connectError() == ECONNRESET) {
                    ++tally.refusedAtConnect;
                } else {
                    tally.faults.append(
                        QStringLiteral("cannot connect: %1")
                            .arg(QString::fromUtf8(std::strerror(client->connectError()))));
                }
                return;
            }
        }
        // The name must be unique across runs too, because the PostgreSQL runs share one server.
        // Writer 3's request 7 starts with "stopped-3-7-", then come the process id and the time.
        const QByteArray name = "stopped-" + QByteArray::number(writer) + "-" +
                                QByteArray::number(n) + "-" + QByteArray::number(::getpid()) + "-" +
                                QByteArray::number(QDateTime::currentMSecsSinceEpoch());
        client->send(post(name)); // a failure shows as no answer
        const QList<RawHttpClient::Answer> answers = client->readAnswers(1, 30s);
        // Locked only after the wait for the answer, so a slow answer does not hold up the other
        // writers.
        const std::lock_guard lock(tally.mutex);
        if (answers.isEmpty()) {
            // Bytes without a whole answer mean that the answer was cut off, whatever the age of
            // the connection.
            if (client->unreadBytes() > 0) {
                tally.faults.append(
                    QStringLiteral("a partial answer: %1 bytes").arg(client->unreadBytes()));
            } else if (!fresh) {
                tally.faults.append("no answer on a connection kept alive");
            } else {
                ++tally.nothingOnAFreshConnection;
            }
            // The next round connects anew; once the listener is gone, that is where the loop
            // ends.
            client.reset();
            continue;
        }
        const RawHttpClient::Answer& answer = answers.first();
        ++tally.answers[answer.status];
        if (answer.status == 200) {
            // The body of a 200 is the page's URL. Only its path is kept, so that it can be asked
            // of the restarted service on whatever port that has.
            tally.created.append({QUrl(QString::fromUtf8(answer.body)).path().toUtf8(), name});
        }
        fresh = false;
        if (answer.header("Connection").toLower() == "close") {
            client.reset();
        }
    }
}

// The access log's POST lines, by status.
QMap<int, int> loggedPosts(const QString& file) {
    QFile log(file);
    QMap<int, int> statuses;
    // An unreadable log gives an empty map, which cannot equal a tally holding at least 300
    // answers, so the caller's comparison fails.
    if (!log.open(QIODevice::ReadOnly)) {
        return statuses;
    }
    // Anchored at both ends: a POST line in another form is not counted and shows up as a missing
    // answer.
    const QRegularExpression line(QStringLiteral(
        "^\\S+Z POST /wizard/clockgen-CF_GPT\\.php (\\d{3}) [0-9.]+ ms [0-9a-f]{16} operator$"));
    for (const QByteArray& text : log.readAll().split('\n')) {
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(text));
        if (match.hasMatch()) {
            ++statuses[match.captured(1).toInt()];
        }
    }
    return statuses;
}

} // namespace

// Stopped by SIGTERM under load, the service answers what it has received, refuses what comes
// later at connect, stores every countdown it answered 200 for, logs every answer and exits 0.
class ServiceStopTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void stopsUnderLoadWithoutCuttingARequest_data() {
        QTest::addColumn<bool>("postgres");
        // The signal lands at an arbitrary point of the writers' requests, so one run covers only
        // one interleaving.
        for (int run = 1; run <= 5; ++run) {
            QTest::addRow("SQLite, run %d", run) << false;
        }
        for (int run = 1; run <= 5; ++run) {
            QTest::addRow("PostgreSQL, run %d", run) << true;
        }
    }

    void stopsUnderLoadWithoutCuttingARequest() {
        QFETCH(bool, postgres);

        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        QString database = directory.filePath("countdowns.db");
        if (postgres) {
            if (!m_postgres) {
                m_postgres = std::make_unique<TemporaryPostgres>();
            }
            QVERIFY2(!m_postgres->uri().isEmpty(), qPrintable(m_postgres->error()));
            database = m_postgres->uri();
        }
        const QString accessLog = directory.filePath("access.log");

        Tally tally;
        qint64 stopMs = 0;
        {
            ServiceProcess service(NORTAVEL_SERVICE_EXECUTABLE,
                                   {"--database", database, "--access-log", accessLog},
                                   ServiceProcess::environmentWithKey(key));
            QVERIFY2(!service.baseUrl().isEmpty(), service.errors().constData());
            const int port = QUrl(service.baseUrl()).port();

            // Declared before the threads that read it, so it outlives them: on an early return
            // the guard below sets it, then the vector's destructor joins the writers.
            std::atomic<bool> over = false;
            std::vector<std::jthread> threads;
            for (int w = 0; w < writers; ++w) {
                threads.emplace_back([&, w] { postUntilRefused(port, w, tally, over); });
            }
            // A check that fails ends the writers too, before they are joined.
            const auto endWriters = qScopeGuard([&] { over = true; });
            // 300 over 16 writers is about 19 each, so the signal meets connections that are
            // already in use.
            QTRY_VERIFY_WITH_TIMEOUT(tally.createdCount() >= 300, 60000);

            QProcess& process = service.process();
            QElapsedTimer stopping;
            stopping.start();
            QCOMPARE(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
            QVERIFY(process.waitForFinished(30000));
            stopMs = stopping.elapsed();
            // Joins the writers while `over` is still false: they stop because of a failed
            // connect, not because they were told to.
            threads.clear(); // each ends refused at connect
            const QByteArray errors = service.errors();
            QCOMPARE(process.exitStatus(), QProcess::NormalExit);
            QVERIFY2(process.exitCode() == 0, errors.constData());
            QVERIFY2(service.output().endsWith("Stopped\n"), service.output().constData());
        }

        int answered = 0;
        for (const int count : std::as_const(tally.answers)) {
            answered += count;
        }
        qInfo("SIGTERM to exit: %lld ms; %d answers, %d of them 200; %d refused at connect, "
              "%d got nothing on a fresh connection",
              stopMs, answered, tally.answers.value(200), tally.refusedAtConnect,
              tally.nothingOnAFreshConnection);
        QVERIFY2(tally.faults.isEmpty(), qPrintable(tally.faults.join('\n')));
        // Every writer ends refused at connect: nothing waits in the kernel's queue.
        QCOMPARE(tally.refusedAtConnect, writers);
        // Equal maps mean the same count for each status. A log with 312 lines of 200 against 311
        // answers heard would reveal an answer that was logged but did not reach its client.
        QCOMPARE(loggedPosts(accessLog), tally.answers);

        // A new process has none of the first one's memory, so the pages below can come only from
        // the database.
        ServiceProcess restarted(NORTAVEL_SERVICE_EXECUTABLE, {"--database", database},
                                 ServiceProcess::environmentWithKey(key));
        QVERIFY2(!restarted.baseUrl().isEmpty(), restarted.errors().constData());
        httplib::Client client("127.0.0.1", QUrl(restarted.baseUrl()).port());
        client.set_keep_alive(true);
        for (const auto& [path, name] : std::as_const(tally.created)) {
            const auto page = client.Get(path.toStdString());
            QVERIFY2(page && page->status == 200, name.constData());
            QVERIFY(page->body.find("<h1 id=\"name\">" + name.toStdString() + "</h1>") !=
                    std::string::npos);
        }
    }

private:
    std::unique_ptr<TemporaryPostgres> m_postgres; // one server for all the PostgreSQL runs
};

QTEST_GUILESS_MAIN(ServiceStopTest)
#include "tst_service_stop.moc"
