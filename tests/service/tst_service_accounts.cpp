#include "service_process.h"
#include "socket_table.h"

#include <httplib.h>

#include <QProcess>
#include <QUrl>
#include <QtTest>

#include <unistd.h>

namespace {

constexpr const char* key = "accounts-test-key";

// Holds `count` connections to the port, each with a request that never ends, until its
// standard input closes; says "held N" once all are open.
constexpr const char* flood = R"(
import socket, sys
port, count = int(sys.argv[1]), int(sys.argv[2])
held = []
for _ in range(count):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"POST /wizard/clockgen-CF_GPT.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 9")
    held.append(s)
print("held", len(held), flush=True)
sys.stdin.read()
)";

} // namespace

// On loopback every local client has the same address, but not the same account: another
// account's half-sent requests cannot keep the service from its own user.
class ServiceAccountsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        if (::geteuid() != 0) {
            QFAIL("this test needs root, to flood the service as the user nobody");
        }
    }

    void servesItsUserThroughAnotherAccountsFlood() {
        ServiceProcess service(NORTAVEL_SERVICE_EXECUTABLE,
                               {"--in-memory", "--request-timeout", "120", "--access-log", "off"},
                               ServiceProcess::environmentWithKey(key));
        QVERIFY2(!service.baseUrl().isEmpty(), service.errors().constData());
        const int port = QUrl(service.baseUrl()).port();

        // More half-sent requests than the service's 4,000 connections, from another account.
        QProcess flooder;
        flooder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        flooder.start("prlimit", {"--nofile=8192:8192", "setpriv", "--reuid=nobody",
                                  "--regid=nogroup", "--clear-groups", "--", "/usr/bin/python3",
                                  "-c", flood, QString::number(port), "4100"});
        QVERIFY(flooder.waitForStarted());
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += flooder.readAllStandardOutput()).contains("held 4100") ||
                                     flooder.state() == QProcess::NotRunning,
                                 20000);
        QCOMPARE(flooder.state(), QProcess::Running);
        // Until the service has read every request line, some of them still look idle to it,
        // and idle connections give way to new ones anyway.
        QTRY_VERIFY_WITH_TIMEOUT(
            connectionsTo(port).open >= 4000 && connectionsTo(port).unread == 0, 60000);

        httplib::Client client("127.0.0.1", port);
        const auto health = client.Get("/healthz");
        QVERIFY(health);
        QCOMPARE(health->status, 200);
        const auto created =
            client.Post(endpointPath.toStdString(), {{"Api-Key", key}},
                        "name_form=mine&date_form=2999-01-01&time_form=10%3A00&message_form=m",
                        "application/x-www-form-urlencoded");
        QVERIFY(created);
        QCOMPARE(created->status, 200);
        const auto page =
            client.Get(QUrl(QString::fromStdString(created->body)).path().toStdString());
        QVERIFY(page);
        QCOMPARE(page->status, 200);

        flooder.closeWriteChannel();
        QVERIFY(flooder.waitForFinished(60000));
    }
};

QTEST_GUILESS_MAIN(ServiceAccountsTest)
#include "tst_service_accounts.moc"
