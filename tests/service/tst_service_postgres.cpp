#include "service_process.h"
#include "temporary_postgres.h"

#include <httplib.h>

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>
#include <QtTest>

#include <signal.h>

namespace {

constexpr const char* key = "postgres-test-key";
const std::string form = "name_form=n&date_form=2999-01-01&time_form=10%3A00&message_form=m";

} // namespace

// PostgreSQL failing under the service: every call ends within its deadline, the client hears
// 503 with Retry-After while the server cannot be reached and so does the health check, a
// routine restart costs no request, and the log gets a few one-line entries, not one per request.
class ServicePostgresTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answersThroughPostgresFaults_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("status"); // of the requests during the fault

        QTest::newRow("server stopped (SIGSTOP)") << "stopped" << 503;
        QTest::newRow("server restarted") << "restarted" << 200;
        QTest::newRow("server unreachable") << "unreachable" << 503;
    }

    void answersThroughPostgresFaults() {
        QFETCH(QString, fault);
        QFETCH(int, status);

        TemporaryPostgres server;
        QVERIFY2(!server.uri().isEmpty(), qPrintable(server.error()));
        ServiceProcess service(NORTAVEL_SERVICE_EXECUTABLE,
                               {"--database", server.uri(), "--database-timeout", "1",
                                "--database-connect-timeout", "1"},
                               ServiceProcess::environmentWithKey(key));
        QByteArray errors = service.errors();
        QVERIFY2(!service.baseUrl().isEmpty(), errors.constData());
        httplib::Client client("127.0.0.1", QUrl(service.baseUrl()).port());
        client.set_read_timeout(30, 0);
        const auto post = [&client] {
            return client.Post("/wizard/clockgen-CF_GPT.php", {{"Api-Key", key}}, form,
                               "application/x-www-form-urlencoded");
        };
        const auto health = [&client] {
            const auto answer = client.Get("/healthz");
            return answer ? answer->status : 0;
        };
        QCOMPARE(post()->status, 200);
        QCOMPARE(health(), 200);

        const qint64 serverPid = server.serverPid();
        QVERIFY(serverPid > 0);
        if (fault == "stopped") {
            server.signalServer(SIGSTOP);
        } else if (fault == "restarted") {
            QVERIFY(server.stop());
            QVERIFY(server.start());
        } else {
            QVERIFY(server.stop());
        }

        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 5; ++i) {
            const auto answer = post();
            QVERIFY(answer);
            QCOMPARE(answer->status, status);
            if (status == 503) {
                QVERIFY(answer->has_header("Retry-After"));
                QVERIFY(answer->body.starts_with("{\"error\":\""));
            }
        }
        // Two deadlines of 1 s for the first request (its call and a new connection), one for
        // each of the others: bounded, where a stopped server used to hold them for ever.
        QVERIFY2(timer.elapsed() < 15000, qPrintable(QString::number(timer.elapsed())));
        const auto page = client.Get("/healthz");
        QVERIFY(page);
        QCOMPARE(page->status, status);
        QVERIFY(page->body.find("\"service\":\"nortavel-service\"") != std::string::npos);

        if (fault == "stopped") {
            // Continued, PostgreSQL 15 now and then shuts itself down ("the database system is
            // shutting down"): recovery is shown by the other rows.
            server.signalServer(SIGCONT);
            QVERIFY2(readLogThroughLine(service, errors, "GET /healthz 503"), errors.constData());
            QVERIFY(logsInLinesOfTheirOwn(errors, true));
            return;
        }
        if (fault == "unreachable") {
            QVERIFY(server.start());
        }
        // Only an answer tells that the service reaches the server again: asked a few times a
        // second, so that the log stays short.
        constexpr int recoveryDeadlineMs = 20000;
        constexpr int betweenTriesMs = 100;
        QElapsedTimer recovery;
        recovery.start();
        bool recovered = false;
        while (!recovered && recovery.elapsed() < recoveryDeadlineMs) {
            const auto answer = post();
            recovered = answer && answer->status == 200;
            if (!recovered)
                QTest::qWait(betweenTriesMs);
        }
        errors += service.errors();
        if (!recovered) {
            QFile log(QUrlQuery(QUrl(server.uri())).queryItemValue("host") + "/server.log");
            log.open(QIODevice::ReadOnly);
            QFAIL(qPrintable("no recovery; the server's log:\n" + log.readAll().right(1500)));
        }
        QTRY_COMPARE_WITH_TIMEOUT(health(), 200, 20000);

        QCOMPARE(::kill(static_cast<pid_t>(service.process().processId()), SIGTERM), 0);
        QVERIFY(service.process().waitForFinished(30000));
        errors += service.errors();
        QVERIFY(logsInLinesOfTheirOwn(errors, status == 503));
    }

private:
    // Reads the service's standard error into `errors` on to the end of a line that starts with
    // `start`: the access log is written in batches, after the answer.
    static bool readLogThroughLine(ServiceProcess& service, QByteArray& errors,
                                   const QByteArray& start) {
        return QTest::qWaitFor(
            [&] {
                errors += service.errors();
                const qsizetype at = errors.startsWith(start) ? 0 : errors.indexOf('\n' + start);
                return at >= 0 && errors.indexOf('\n', at + 1) >= 0;
            },
            20000);
    }

    // Every line is an access-log line or one of the service's own, each a line of its own; the
    // store's errors come once, not with every request (five failed, and more health checks).
    static bool logsInLinesOfTheirOwn(const QByteArray& errors, bool storeFailed) {
        const QRegularExpression access("^(GET|POST) /\\S* \\d{3} [0-9.]+ ms [0-9a-f]{16}$");
        int storeLines = 0;
        for (const QByteArray& line : errors.trimmed().split('\n')) {
            const bool own = line.startsWith("nortavel-service: ");
            if (!own && !access.match(QString::fromUtf8(line)).hasMatch()) {
                qWarning("not a line of the log: %s", line.constData());
                return false;
            }
            storeLines += own && line.contains("PostgreSQL") ? 1 : 0;
        }
        if (storeLines < (storeFailed ? 1 : 0) || storeLines > 4) {
            qWarning("%d lines about PostgreSQL:\n%s", storeLines, errors.constData());
            return false;
        }
        return true;
    }
};

QTEST_GUILESS_MAIN(ServicePostgresTest)
#include "tst_service_postgres.moc"
