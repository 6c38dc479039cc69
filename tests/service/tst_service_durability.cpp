/*
 * Eight threads post countdowns to a running service and record the page path and name of each one
 * answered with 200. Once at least 500 are recorded, a signal ends the process while posting goes
 * on, and a second process starts with the same arguments and therefore the same database. The
 * recorded paths are then fetched one by one, and each page has to show its countdown's name. The
 * data rows choose the kind of database and the signal.
 */
#include "service_process.h"
#include "temporary_postgres.h"

#include <httplib.h>

#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <signal.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

constexpr const char* key = "durability-test-key";

struct Acknowledged {
    std::string path;
    std::string name;
};

} // namespace

// Countdowns that got a 200 survive the service being stopped or killed in the middle of
// writing.
class ServiceDurabilityTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void keepsEveryAcknowledgedCountdownThroughAnEnd_data() {
        QTest::addColumn<bool>("postgres");
        QTest::addColumn<int>("signal");
        // SIGTERM can be handled, so the service may finish work before it exits. SIGKILL cannot,
        // so none of its own code runs at the end.
        QTest::newRow("SQLite, stopped by SIGTERM") << false << SIGTERM;
        QTest::newRow("SQLite, killed by SIGKILL") << false << SIGKILL;
        QTest::newRow("PostgreSQL, killed by SIGKILL") << true << SIGKILL;
    }

    void keepsEveryAcknowledgedCountdownThroughAnEnd() {
        QFETCH(bool, postgres);
        QFETCH(int, signal);

        // Declared before both service processes, so the directory with the SQLite file is removed
        // only after they are gone.
        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        std::unique_ptr<TemporaryPostgres> server;
        QString database = directory.filePath("countdowns.db");
        if (postgres) {
            server = std::make_unique<TemporaryPostgres>();
            QVERIFY2(!server->uri().isEmpty(), qPrintable(server->error()));
            database = server->uri();
        }
        const QStringList arguments{"--database", database};

        std::vector<Acknowledged> acknowledged;
        {
            ServiceProcess service(NORTAVEL_SERVICE_EXECUTABLE, arguments,
                                   ServiceProcess::environmentWithKey(key));
            QVERIFY2(!service.baseUrl().isEmpty(), service.errors().constData());
            const int port = QUrl(service.baseUrl()).port();

            std::mutex mutex;
            std::atomic<bool> stop = false;
            // Declared last in this block, so the jthreads are joined before the mutex, the flag
            // and the service they use are destroyed. After the block the list is read without the
            // lock.
            std::vector<std::jthread> writers;
            for (int w = 0; w < 8; ++w) {
                writers.emplace_back([&, w] {
                    httplib::Client client("127.0.0.1", port);
                    client.set_keep_alive(true);
                    for (int n = 0; !stop; ++n) {
                        const std::string name =
                            "kept-" + std::to_string(w) + "-" + std::to_string(n);
                        const auto answer = client.Post(
                            "/wizard/clockgen-CF_GPT.php", {{"Api-Key", key}},
                            "name_form=" + name +
                                "&date_form=2999-01-01&time_form=10%3A00&message_form=m",
                            "application/x-www-form-urlencoded");
                        // A request cut off by the signal gives no 200. Its countdown may or may
                        // not be stored, so it is not recorded.
                        if (answer && answer->status == 200) {
                            const std::lock_guard lock(mutex);
                            // The body holds the countdown's URL. Just its path is kept, because
                            // the restarted service's port is looked up anew.
                            acknowledged.push_back(
                                {QUrl(QString::fromStdString(answer->body)).path().toStdString(),
                                 name});
                        }
                    }
                });
            }
            // Ended while the writers keep posting, some requests mid-commit.
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    const std::lock_guard lock(mutex);
                    return acknowledged.size() >= 500;
                }(),
                60000);
            QCOMPARE(::kill(static_cast<pid_t>(service.process().processId()), signal), 0);
            QVERIFY(service.process().waitForFinished(30000));
            // Set after the process has ended, so requests are still arriving when the signal
            // hits.
            stop = true;
        }

        ServiceProcess restarted(NORTAVEL_SERVICE_EXECUTABLE, arguments,
                                 ServiceProcess::environmentWithKey(key));
        QVERIFY2(!restarted.baseUrl().isEmpty(), restarted.errors().constData());
        httplib::Client client("127.0.0.1", QUrl(restarted.baseUrl()).port());
        client.set_keep_alive(true);
        for (const Acknowledged& countdown : acknowledged) {
            const auto page = client.Get(countdown.path);
            QVERIFY2(page && page->status == 200, countdown.name.c_str());
            QVERIFY(page->body.find("<h1 id=\"name\">" + countdown.name + "</h1>") !=
                    std::string::npos);
        }
    }
};

QTEST_GUILESS_MAIN(ServiceDurabilityTest)
#include "tst_service_durability.moc"
