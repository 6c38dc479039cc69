#include "service_process.h"
#include "temporary_postgres.h"

#include <httplib.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>
#include <QtTest>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr const char* key = "postgres-test-key";
const std::string form = "name_form=n&date_form=2999-01-01&time_form=10%3A00&message_form=m";

// A host that has vanished, as a client sees it: a listener on 127.0.0.1 whose accept queue is
// full, so that the kernel drops every further SYN and a connect waits without an answer.
class SilentHost {
public:
    SilentHost() {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_listener, 0) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        // On a listener, TCP_INFO counts the queued connections (unacked) and the queue's
        // length (sacked); connects that the queue takes complete at once on loopback.
        for (;;) {
            tcp_info info{};
            socklen_t size = sizeof info;
            if (::getsockopt(m_listener, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) {
                return;
            }
            if (info.tcpi_unacked > info.tcpi_sacked) {
                break;
            }
            const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
            m_fillers.push_back(filler);
            if (::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                return;
            }
        }
        m_port = ntohs(address.sin_port);
    }
    ~SilentHost() {
        for (const int filler : m_fillers) {
            ::close(filler);
        }
        ::close(m_listener);
    }
    SilentHost(const SilentHost&) = delete;
    SilentHost& operator=(const SilentHost&) = delete;

    // 0 when it could not be set up.
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    std::vector<int> m_fillers;
    quint16 m_port = 0;
};

// A client of one service: POSTs a countdown, asks /healthz; 0 for no answer.
struct ServiceClient {
    explicit ServiceClient(const ServiceProcess& service)
        : http("127.0.0.1", QUrl(service.baseUrl()).port()) {
        http.set_read_timeout(120, 0);
    }
    httplib::Result post() {
        return http.Post("/wizard/clockgen-CF_GPT.php", {{"Api-Key", key}}, form,
                         "application/x-www-form-urlencoded");
    }
    int postStatus() {
        const auto answer = post();
        return answer ? answer->status : 0;
    }
    int health() {
        const auto answer = http.Get("/healthz");
        return answer ? answer->status : 0;
    }

    httplib::Client http;
};

QString socketDirectoryOf(const TemporaryPostgres& server) {
    return QUrlQuery(QUrl(server.uri())).queryItemValue("host");
}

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
        qInfo("five POSTs answered in %lld ms", timer.elapsed());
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
        qInfo("a POST answered 200 again %lld ms after the fault ended", recovery.elapsed());
        if (!recovered) {
            QFile log(socketDirectoryOf(server) + "/server.log");
            log.open(QIODevice::ReadOnly);
            QFAIL(qPrintable("no recovery; the server's log:\n" + log.readAll().right(1500)));
        }
        QTRY_COMPARE_WITH_TIMEOUT(health(), 200, 20000);

        QCOMPARE(::kill(static_cast<pid_t>(service.process().processId()), SIGTERM), 0);
        QVERIFY(service.process().waitForFinished(30000));
        errors += service.errors();
        QVERIFY(logsInLinesOfTheirOwn(errors, status == 503));
    }

    // A silent first host of a multi-host list costs its own connect deadline, and the next host
    // is tried: at start, and at a reconnect while the host that answered last is down; once it
    // is back, a new connection goes to it first.
    void reachesTheNextHostPastASilentOne_data() {
        QTest::addColumn<QString>("hostsGivenBy");
        QTest::addColumn<int>("deadlineSeconds"); // for each host

        QTest::newRow("URI, --database-connect-timeout") << "uri" << 1;
        QTest::newRow("URI, its connect_timeout") << "connect_timeout" << 2;
        QTest::newRow("PGHOST and PGPORT") << "environment" << 1;
    }

    void reachesTheNextHostPastASilentOne() {
        QFETCH(QString, hostsGivenBy);
        QFETCH(int, deadlineSeconds);

        const SilentHost silent;
        QVERIFY(silent.port() != 0);
        TemporaryPostgres server;
        QVERIFY2(!server.uri().isEmpty(), qPrintable(server.error()));
        const QString hosts = "127.0.0.1," + socketDirectoryOf(server);
        const QString ports = QString::number(silent.port()) + ",5432";
        QProcessEnvironment environment = ServiceProcess::environmentWithKey(key);
        // The server trusts every client; the password only shows whether a message quotes it.
        const QString password = "Unquoted" + QString::number(QDateTime::currentMSecsSinceEpoch());
        QString uri =
            "postgresql://nortavel:" + password + "@/postgres?host=" + hosts + "&port=" + ports;
        // The option's deadline is far off where the URI's own one should apply.
        QString optionSeconds = QString::number(deadlineSeconds);
        if (hostsGivenBy == "connect_timeout") {
            uri += "&connect_timeout=" + QString::number(deadlineSeconds);
            optionSeconds = "60";
        } else if (hostsGivenBy == "environment") {
            uri = "postgresql://nortavel:" + password + "@/postgres";
            environment.insert("PGHOST", hosts);
            environment.insert("PGPORT", ports);
        }

        QElapsedTimer timer;
        timer.start();
        ServiceProcess service(NORTAVEL_SERVICE_EXECUTABLE,
                               {"--database", uri, "--database-connect-timeout", optionSeconds},
                               environment);
        const qint64 started = timer.elapsed();
        QVERIFY2(!service.baseUrl().isEmpty(), service.errors().constData());
        ServiceClient client(service);
        QCOMPARE(client.postStatus(), 200);

        // With the real host down, a new connection tries it, then the silent one for its
        // deadline, and the request is answered 503.
        QVERIFY(server.stop());
        timer.restart();
        QCOMPARE(client.postStatus(), 503);
        const qint64 refused = timer.elapsed();
        // Back, the real host is tried first.
        QVERIFY(server.start());
        timer.restart();
        QCOMPARE(client.postStatus(), 200);
        const qint64 reconnected = timer.elapsed();

        // Limits are at least 10 times the figures.
        const qint64 deadline = deadlineSeconds * 1000;
        qInfo("per-host deadline %lld ms: started in %lld ms; with the real host down, answered "
              "in %lld ms; reconnected in %lld ms",
              deadline, started, refused, reconnected);
        for (const qint64 elapsed : {started, refused}) {
            QVERIFY2(elapsed >= deadline - 50, qPrintable(QString::number(elapsed)));
            QVERIFY2(elapsed < deadline * 20, qPrintable(QString::number(elapsed)));
        }
        QVERIFY2(reconnected < deadline * 10, qPrintable(QString::number(reconnected)));
        // The 503 was logged, naming the hosts by name and port.
        const QByteArray silentHost =
            QStringLiteral("host 127.0.0.1 port %1: no answer within %2 s")
                .arg(silent.port())
                .arg(deadlineSeconds)
                .toUtf8();
        QByteArray errors;
        QTRY_VERIFY2_WITH_TIMEOUT((errors += service.errors()).contains(silentHost),
                                  errors.constData(), 30000);
        for (const QByteArray& text : {errors, service.output()}) {
            QVERIFY2(!text.contains(password.toUtf8()), text.constData());
        }
    }

    // Started while its database is down, the service answers 503 and serves once the database
    // is up, without a restart; a database that turns out to be one it must not use keeps it at
    // 503, with the reason in the log once.
    void startsBeforeItsDatabase_data() {
        QTest::addColumn<bool>("refused");
        QTest::newRow("fresh database") << false;
        QTest::newRow("database only a newer service can use") << true;
    }

    void startsBeforeItsDatabase() {
        QFETCH(bool, refused);

        TemporaryPostgres server;
        QVERIFY2(!server.uri().isEmpty(), qPrintable(server.error()));
        if (refused) {
            QVERIFY(!server
                         .query("CREATE TABLE schema_version (version INTEGER NOT NULL, "
                                "readable_from INTEGER NOT NULL); INSERT INTO schema_version "
                                "VALUES (1000, 1000)")
                         .isNull());
        }
        QVERIFY(server.stop());
        ServiceProcess service(NORTAVEL_SERVICE_EXECUTABLE,
                               {"--database", server.uri(), "--database-timeout", "1",
                                "--database-connect-timeout", "1"},
                               ServiceProcess::environmentWithKey(key));
        QByteArray errors = service.errors();
        QVERIFY2(!service.baseUrl().isEmpty(), errors.constData());
        ServiceClient client(service);
        int stored = 0; // answered 200
        const auto post = [&client, &stored] {
            const int status = client.postStatus();
            stored += status == 200 ? 1 : 0;
            return status;
        };
        const auto unavailable = [&client] {
            const auto answer = client.post();
            QVERIFY(answer);
            QCOMPARE(answer->status, 503);
            QVERIFY(answer->has_header("Retry-After"));
            QCOMPARE(client.health(), 503);
        };
        unavailable();

        QVERIFY(server.start());
        if (!refused) {
            QTRY_COMPARE_WITH_TIMEOUT(post(), 200, 30000);
            QCOMPARE(client.health(), 200);
            QCOMPARE(server.query("SELECT count(*) FROM countdowns").trimmed().toInt(), stored);
            return;
        }
        // The health check connects as a request does.
        QTRY_VERIFY_WITH_TIMEOUT(
            client.health() == 503 && (errors += service.errors()).contains("need a newer"), 30000);
        for (int i = 0; i < 3; ++i) {
            unavailable();
        }
        // The access log is written in batches: read it through a request made after the others.
        httplib::Client marker("127.0.0.1", QUrl(service.baseUrl()).port());
        QVERIFY(marker.Get("/after-the-refusals"));
        QVERIFY2(readLogThroughLine(service, errors, "GET /after-the-refusals 404"),
                 errors.constData());
        QCOMPARE(errors.count("need a newer nortavel-service"), 1);
        QVERIFY(service.process().state() == QProcess::Running);
        QCOMPARE(server.query("SELECT * FROM schema_version"), QByteArray("1000|1000\n"));
    }

    // A server that turns read-only under an open connection, as a demoted primary does behind a
    // pooler or proxy that kept the connection: the write that fails is tried again on a new
    // connection, which finds the server that takes writes, rather than answered 500 for ever.
    void leavesAServerThatTurnedReadOnly() {
        TemporaryPostgres first;
        QVERIFY2(!first.uri().isEmpty(), qPrintable(first.error()));
        TemporaryPostgres second;
        QVERIFY2(!second.uri().isEmpty(), qPrintable(second.error()));
        // The second stands for the new primary, which a failover's standby has the schema on.
        QProcess migrate;
        migrate.setProcessEnvironment(ServiceProcess::environmentWithKey(QByteArray()));
        migrate.setProcessChannelMode(QProcess::MergedChannels);
        migrate.start(NORTAVEL_SERVICE_EXECUTABLE, {"migrate", "--database", second.uri()});
        QVERIFY(migrate.waitForFinished(60000));
        QVERIFY2(migrate.exitCode() == 0, migrate.readAll().constData());
        const QString uri =
            QStringLiteral(
                "postgresql://nortavel@/postgres?host=%1,%2&target_session_attrs=read-write")
                .arg(socketDirectoryOf(first), socketDirectoryOf(second));
        ServiceProcess service(NORTAVEL_SERVICE_EXECUTABLE, {"--database", uri},
                               ServiceProcess::environmentWithKey(key));
        QByteArray errors = service.errors();
        QVERIFY2(!service.baseUrl().isEmpty(), errors.constData());
        ServiceClient client(service);
        QCOMPARE(client.postStatus(), 200);
        QCOMPARE(first.query("SELECT count(*) FROM countdowns"), QByteArray("1\n"));

        QVERIFY(!first.query("ALTER SYSTEM SET default_transaction_read_only = on").isNull());
        QVERIFY(!first.query("SELECT pg_reload_conf()").isNull());
        const auto onSecond = [&second] {
            return second.query("SELECT count(*) FROM countdowns").trimmed().toInt();
        };
        // The service's session reads the setting at its next statement, at once or a little
        // later: until then its writes still go to the first.
        int answered = 1;
        QElapsedTimer switching;
        switching.start();
        while (onSecond() == 0 && switching.elapsed() < 20000) {
            const auto answer = client.post();
            QVERIFY(answer);
            QCOMPARE(answer->status, 200);
            ++answered;
        }
        qInfo("the first write after the switch reached the second server after %lld ms",
              static_cast<long long>(switching.elapsed()));
        QCOMPARE(onSecond(), 1);
        const int onFirst = first.query("SELECT count(*) FROM countdowns").trimmed().toInt();
        QCOMPARE(onFirst + onSecond(), answered);
        QCOMPARE(client.postStatus(), 200);
        QCOMPARE(onSecond(), 2);
        QCOMPARE(first.query("SELECT count(*) FROM countdowns").trimmed().toInt(), onFirst);
        httplib::Client marker("127.0.0.1", QUrl(service.baseUrl()).port());
        QVERIFY(marker.Get("/after-the-switch"));
        QVERIFY2(readLogThroughLine(service, errors, "GET /after-the-switch 404"),
                 errors.constData());
        QVERIFY2(errors.contains("read-only transaction; connection dropped"), errors.constData());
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
        const QRegularExpression access(
            "^(GET|POST) /\\S* \\d{3} [0-9.]+ ms [0-9a-f]{16} (operator|-)$");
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
