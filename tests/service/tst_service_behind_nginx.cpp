#include "free_port.h"
#include "service_process.h"
#include "socket_table.h"
#include "temporary_nginx.h"
#include "temporary_postgres.h"

#include <httplib.h>

#include <QFile>
#include <QScopeGuard>
#include <QUrl>
#include <QtTest>

#include <signal.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace {

constexpr const char* key = "behind-nginx-test-key";

// The shipped sample with this test's addresses: the two instances' ports in its upstream, a
// plain listener on 127.0.0.1 for its TLS one, and its page cache in nginx's folder. Everything
// else, proxy_next_upstream included, is the sample's own.
QString siteFromSample(int nginxPort, int portA, int portB, QString* error) {
    QFile file(NORTAVEL_NGINX_SAMPLE);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read " NORTAVEL_NGINX_SAMPLE);
        return {};
    }
    QString site = QString::fromUtf8(file.readAll());
    const QList<std::pair<QString, QString>> replacements{
        {"server 127.0.0.1:8081 ", QStringLiteral("server 127.0.0.1:%1 ").arg(portA)},
        {"server 127.0.0.1:8082 ", QStringLiteral("server 127.0.0.1:%1 ").arg(portB)},
        {"listen 443 ssl;", QStringLiteral("listen 127.0.0.1:%1;").arg(nginxPort)},
        // In nginx's own folder, which its -p option names.
        {"proxy_cache_path /var/cache/nginx/nortavel ", QStringLiteral("proxy_cache_path cache ")},
    };
    for (const auto& [line, replacement] : replacements) {
        if (site.count(line) != 1) {
            *error = "the sample no longer has one \"" + line + "\"; keep this test in line";
            return {};
        }
        site.replace(line, replacement);
    }
    return site;
}

// Two instances on one PostgreSQL database, with the same key and public URL, behind an nginx
// configured by the shipped sample. Ended in the reverse order: nginx, the instances, PostgreSQL.
struct TwoInstancesBehindNginx {
    // Empty when all runs; otherwise what did not start.
    QString start() {
        if (database.uri().isEmpty()) {
            return database.error();
        }
        nginxPort = freePort();
        publicUrl = QStringLiteral("http://127.0.0.1:%1").arg(nginxPort);
        const QStringList arguments{"--database", database.uri(),    "--public-url",
                                    publicUrl,    "--trusted-proxy", "127.0.0.1"};
        a = std::make_unique<ServiceProcess>(NORTAVEL_SERVICE_EXECUTABLE, arguments,
                                             ServiceProcess::environmentWithKey(key));
        b = std::make_unique<ServiceProcess>(NORTAVEL_SERVICE_EXECUTABLE, arguments,
                                             ServiceProcess::environmentWithKey(key));
        for (ServiceProcess* instance : {a.get(), b.get()}) {
            if (instance->baseUrl().isEmpty()) {
                return "an instance did not start: " + QString::fromUtf8(instance->errors());
            }
        }
        portA = QUrl(a->baseUrl()).port();
        portB = QUrl(b->baseUrl()).port();
        QString error;
        const QString site = siteFromSample(nginxPort, portA, portB, &error);
        if (site.isEmpty()) {
            return error;
        }
        nginx = std::make_unique<TemporaryNginx>(nginxPort, site);
        return nginx->error();
    }

    QString nginxLog() const { return nginx ? nginx->logText() : QString(); }

    TemporaryPostgres database;
    int nginxPort = 0;
    QString publicUrl;
    std::unique_ptr<ServiceProcess> a;
    std::unique_ptr<ServiceProcess> b;
    int portA = 0;
    int portB = 0;
    std::unique_ptr<TemporaryNginx> nginx;
};

httplib::Result post(httplib::Client& client, const std::string& name) {
    return client.Post(endpointPath.toStdString(), {{"Api-Key", key}},
                       "name_form=" + name +
                           "&date_form=2999-01-01&time_form=10%3A00&message_form=m",
                       "application/x-www-form-urlencoded");
}

// The countdown's page, as `port` serves it, shows its name.
bool opens(int port, const std::string& path, const std::string& name) {
    httplib::Client client("127.0.0.1", port);
    const auto page = client.Get(path);
    return page && page->status == 200 &&
           page->body.find("<h1 id=\"name\">" + name + "</h1>") != std::string::npos;
}

struct Acknowledged {
    std::string path;
    std::string name;
};

} // namespace

// Two instances sharing PostgreSQL behind nginx: a countdown made through one opens through the
// other, and killing one under load loses no acknowledged countdown and stores none twice.
class ServiceBehindNginxTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void opensThroughEitherInstance_data() {
        QTest::addColumn<bool>("throughNginx");
        QTest::newRow("created through nginx") << true;
        QTest::newRow("created through instance A") << false;
    }

    void opensThroughEitherInstance() {
        QFETCH(bool, throughNginx);

        TwoInstancesBehindNginx deployment;
        const QString error = deployment.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        httplib::Client creator("127.0.0.1",
                                throughNginx ? deployment.nginxPort : deployment.portA);
        const auto answer = post(creator, "shared");
        QVERIFY(answer);
        QCOMPARE(answer->status, 200);
        // Page URLs name nginx, whichever instance answered.
        QVERIFY2(QString::fromStdString(answer->body).startsWith(deployment.publicUrl + "/"),
                 answer->body.c_str());
        const std::string path = QUrl(QString::fromStdString(answer->body)).path().toStdString();
        QVERIFY(opens(deployment.portA, path, "shared"));
        QVERIFY(opens(deployment.portB, path, "shared"));
        QVERIFY(opens(deployment.nginxPort, path, "shared"));
    }

    // A page is the same bytes every time, so the sample's cache serves it after the first GET,
    // and a client that holds it hears 304, from nginx as from an instance.
    void servesPagesFromTheCache() {
        TwoInstancesBehindNginx deployment;
        const QString error = deployment.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        httplib::Client client("127.0.0.1", deployment.nginxPort);
        const auto answer = post(client, "cached");
        QVERIFY(answer);
        QCOMPARE(answer->status, 200);
        const std::string path = QUrl(QString::fromStdString(answer->body)).path().toStdString();

        const auto first = client.Get(path);
        QVERIFY(first);
        QCOMPARE(first->status, 200);
        QCOMPARE(first->get_header_value("X-Cache-Status"), std::string("MISS"));
        // nginx files the page once the first answer is complete, which the next GET may beat.
        std::optional<httplib::Response> second;
        const auto cacheStatus = [&] {
            const auto again = client.Get(path);
            second = again ? std::optional(*again) : std::nullopt;
            return second ? second->get_header_value("X-Cache-Status") : std::string();
        };
        QTRY_COMPARE_WITH_TIMEOUT(cacheStatus(), std::string("HIT"), 5000);
        QCOMPARE(second->status, 200);
        QVERIFY(first->body == second->body);
        QCOMPARE(second->get_header_value("Cache-Control"), std::string("public, max-age=60"));
        // Each answer names its own request, a cached one too.
        const std::string firstId = first->get_header_value("X-Request-Id");
        QVERIFY(!firstId.empty());
        QVERIFY(second->get_header_value("X-Request-Id") != firstId);
        QCOMPARE(second->get_header_value_count("X-Request-Id"), std::size_t(1));

        const std::string tag = first->get_header_value("ETag");
        QVERIFY(!tag.empty());
        for (const int port : {deployment.nginxPort, deployment.portA, deployment.portB}) {
            httplib::Client holder("127.0.0.1", port);
            const auto unchanged = holder.Get(path, {{"If-None-Match", tag}});
            QVERIFY(unchanged);
            QCOMPARE(unchanged->status, 304);
            QVERIFY(unchanged->body.empty());
            QCOMPARE(unchanged->get_header_value("ETag"), tag);
        }
    }

    // A countdown that got a 200 is kept, and one request is one row: nginx may send a POST on
    // to the other instance only when it never reached the first.
    void keepsEveryAcknowledgedCountdownWhenAnInstanceIsKilled_data() {
        QTest::addColumn<bool>("stoppedFirst");
        QTest::newRow("killed") << false;
        // With every commit held up for 50 ms, A is stopped with a commit under way, which
        // PostgreSQL completes, and killed: rows whose answers never left, and more requests
        // that nginx sent meanwhile and that wait unanswered.
        QTest::newRow("stopped mid-commit, then killed") << true;
    }

    void keepsEveryAcknowledgedCountdownWhenAnInstanceIsKilled() {
        QFETCH(bool, stoppedFirst);

        TwoInstancesBehindNginx deployment;
        const QString error = deployment.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        if (stoppedFirst) {
            // Applies to the instances' connections from their next statement on.
            for (const char* setting :
                 {"ALTER SYSTEM SET commit_delay = 50000", "ALTER SYSTEM SET commit_siblings = 0",
                  "SELECT pg_reload_conf()"}) {
                QVERIFY(!deployment.database.query(setting).isNull());
            }
        }

        std::mutex mutex;
        std::vector<Acknowledged> acknowledged;
        std::atomic<int> sent = 0;
        std::atomic<bool> stop = false;
        const auto acknowledgedCount = [&] {
            const std::lock_guard lock(mutex);
            return acknowledged.size();
        };
        std::vector<std::jthread> writers;
        const auto stopWriters = [&] {
            stop = true;
            writers.clear();
        };
        // Declared after the writers, so that a failure tells them to stop before they are joined.
        const auto stopOnFailure = qScopeGuard(stopWriters);
        for (int w = 0; w < 12; ++w) {
            writers.emplace_back([&, w] {
                httplib::Client client("127.0.0.1", deployment.nginxPort);
                client.set_keep_alive(true);
                client.set_read_timeout(30, 0);
                for (int n = 0; !stop && n < 3000; ++n) {
                    const std::string name = "kept-" + std::to_string(w) + "-" + std::to_string(n);
                    ++sent;
                    const auto answer = post(client, name);
                    if (answer && answer->status == 200) {
                        const std::lock_guard lock(mutex);
                        acknowledged.push_back(
                            {QUrl(QString::fromStdString(answer->body)).path().toStdString(),
                             name});
                    }
                }
            });
        }
        QTRY_VERIFY_WITH_TIMEOUT(acknowledgedCount() >= 300, 60000);
        const auto instanceA = static_cast<pid_t>(deployment.a->process().processId());
        if (stoppedFirst) {
            QCOMPARE(::kill(instanceA, SIGSTOP), 0);
            // Killed once nginx has sent it requests that wait unanswered.
            QTRY_VERIFY_WITH_TIMEOUT(connectionsWithUnreadBytes(deployment.portA) > 0, 10000);
        }
        QCOMPARE(::kill(instanceA, SIGKILL), 0);
        QVERIFY(deployment.a->process().waitForFinished(30000));
        const std::size_t atKill = acknowledgedCount();
        // Instance B takes the load on.
        QTRY_VERIFY_WITH_TIMEOUT(acknowledgedCount() >= atKill + 300, 60000);
        stopWriters();
        QVERIFY2(deployment.a->errors().contains("POST " + endpointPath.toUtf8() + " 200"),
                 "instance A answered no POST before it was killed");

        for (const Acknowledged& countdown : acknowledged) {
            QVERIFY2(opens(deployment.nginxPort, countdown.path, countdown.name),
                     countdown.name.c_str());
        }
        // Every name belongs to one request: a name stored twice is a POST that was repeated.
        const QByteArray repeated = deployment.database.query(
            "SELECT convert_from(name, 'UTF8') FROM countdowns GROUP BY name HAVING count(*) > 1");
        QVERIFY(!repeated.isNull());
        QVERIFY2(repeated.isEmpty(), qPrintable("stored more than once: " + repeated + "\n" +
                                                deployment.nginxLog().right(4000)));
        const QByteArray rows = deployment.database.query("SELECT count(*) FROM countdowns");
        QVERIFY(!rows.isNull());
        qInfo("%d POSTs, %zu answered 200 (%zu before the kill), %d rows", sent.load(),
              acknowledged.size(), atKill, rows.trimmed().toInt());
        // Else this row would not have reached the case it is there for.
        QVERIFY2(!stoppedFirst || rows.trimmed().toInt() > static_cast<int>(acknowledged.size()),
                 "instance A was not stopped with a commit under way");
    }
};

QTEST_GUILESS_MAIN(ServiceBehindNginxTest)
#include "tst_service_behind_nginx.moc"
