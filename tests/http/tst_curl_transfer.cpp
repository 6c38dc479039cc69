#include "await_task.h"
#include "http/curl_handles.h"
#include "http/curl_library.h"
#include "http/curl_transfer.h"
#include "scripted_http_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace http;

namespace {

// One exchange with the server that gives up after `timeoutMs`: only curl's own timer can end
// it, since the server never answers. Sets `*finished`, if given, when it ends.
QCoro::Task<CURLcode> exchangeWithTimeout(QUrl url, long timeoutMs, bool* finished = nullptr) {
    const EasyHandle easy(curl_easy_init());
    const QByteArray target = url.toEncoded();
    curl_easy_setopt(easy.get(), CURLOPT_URL, target.constData());
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, timeoutMs);
    CURLcode result = CURLE_OK;
    {
        CurlTransfer transfer(easy.get());
        result = co_await transfer.finished();
    }
    if (finished)
        *finished = true;
    co_return result;
}

// How long an exchange with a server that never answers took to end at its timeout. The
// server closes its connections well past the timeout, so that a missed one still ends.
QCoro::Task<qint64> millisecondsToTimeout(ScriptedHttpServer& server, long timeoutMs) {
    QTimer::singleShot(timeoutMs + 5000, &server, [&server] { server.closeConnections(); });
    QElapsedTimer clock;
    clock.start();
    const CURLcode result = co_await exchangeWithTimeout(server.url(), timeoutMs);
    if (result != CURLE_OPERATION_TIMEDOUT)
        co_return -1;
    co_return clock.elapsed();
}

// Not before the timeout, and late by at most half a second (the slack for a busy machine), well
// short of the time an exchange whose deadline was lost waits.
void verifyOnTime(qint64 elapsedMs, long timeoutMs) {
    QVERIFY2(elapsedMs >= 0, "the exchange did not end at its timeout");
    QVERIFY2(elapsedMs >= timeoutMs && elapsedMs <= timeoutMs + 500,
             qPrintable(QStringLiteral("ended after %1 ms").arg(elapsedMs)));
}

} // namespace

class CurlTransferTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { initHttpClientLibrary(); }

    void endsAtItsTimeout_data() {
        QTest::addColumn<long>("timeoutMs");
        // curl keeps a timer of its own for 200 ms after it connects.
        QTest::newRow("before curl's connection timer") << 50L;
        QTest::newRow("after curl's connection timer") << 400L;
    }

    void endsAtItsTimeout() {
        QFETCH(long, timeoutMs);
        ScriptedHttpServer server;
        server.addStall();
        // Far past the timeout: an exchange still running then has missed it, and the server's
        // closing ends it.
        bool late = false;
        QTimer::singleShot(10000, &server, [&] {
            late = true;
            server.closeConnections();
        });
        QCOMPARE(awaitTask(exchangeWithTimeout(server.url(), timeoutMs)), CURLE_OPERATION_TIMEDOUT);
        QVERIFY(!late);
    }

    void aShorterTimeoutAddedLaterEndsFirst() {
        ScriptedHttpServer server;
        server.addStall();
        server.addStall();
        bool longFinished = false;
        auto longExchange = exchangeWithTimeout(server.url(), 20000, &longFinished);
        QTRY_COMPARE(server.connectionCount(), 1);
        // Past curl's connection timer, the long timeout is the only one left: the driver's
        // timer is set for it.
        const auto* deadlineTimer = qApp->findChild<QTimer*>(QStringLiteral("curlDeadlineTimer"));
        QVERIFY(deadlineTimer);
        QTRY_VERIFY(deadlineTimer->isActive() && deadlineTimer->remainingTime() > 10000);
        // Far past the short timeout: an exchange still running then has missed it.
        bool late = false;
        QTimer::singleShot(5000, &server, [&] { late = true; });
        QCOMPARE(awaitTask(exchangeWithTimeout(server.url(), 100)), CURLE_OPERATION_TIMEDOUT);
        QVERIFY(!late);
        QVERIFY(!longFinished);
        // The server going away ends the other one.
        server.closeConnections();
        QCOMPARE(awaitTask(std::move(longExchange)), CURLE_GOT_NOTHING);
    }

    void endsOnTimeWhenItsTimerWakesEarly() {
        ScriptedHttpServer server;
        server.addStall();
        constexpr long timeoutMs = 1500;
        auto exchange = millisecondsToTimeout(server, timeoutMs);
        // The task has started its transfer, and with it the driver.
        auto* deadlineTimer = qApp->findChild<QTimer*>(QStringLiteral("curlDeadlineTimer"));
        QVERIFY(deadlineTimer);
        // Fires the driver's timer whenever it is 20 ms or less from its deadline, as a coarse
        // timer may: the exchange must still end at its timeout, neither before nor never.
        QTimer earlyWaker;
        earlyWaker.setTimerType(Qt::PreciseTimer);
        connect(&earlyWaker, &QTimer::timeout, deadlineTimer, [deadlineTimer] {
            if (deadlineTimer->isActive() && deadlineTimer->remainingTime() <= 20)
                deadlineTimer->start(0);
        });
        earlyWaker.start(1);
        verifyOnTime(awaitTask(std::move(exchange)), timeoutMs);
    }

    // Past 20 s, Qt's default timer keeps only whole seconds and may fire half a second early.
    void endsOnTimeAtALongTimeout() {
        ScriptedHttpServer server;
        server.addStall();
        constexpr long timeoutMs = 21000;
        verifyOnTime(awaitTask(millisecondsToTimeout(server, timeoutMs)), timeoutMs);
    }

    // A connection on this machine stands at once: the request goes out before the loop turns
    // to anything else (painting, say), so the server works on it meanwhile. The listener is a
    // plain socket, served without the event loop. A busy kernel may finish a handshake late,
    // so a few connections are tried; without the loop, a driver that waits for it sends none.
    void sendsTheRequestBeforeTheLoopTurns() {
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto closeListener = qScopeGuard([listener] { close(listener); });
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        QCOMPARE(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        QCOMPARE(listen(listener, 1), 0);
        QCOMPARE(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        const QByteArray url = "http://127.0.0.1:" + QByteArray::number(ntohs(address.sin_port));

        QByteArray head;
        for (int attempt = 0; attempt < 3 && head != "GET "; ++attempt) {
            const EasyHandle easy(curl_easy_init());
            curl_easy_setopt(easy.get(), CURLOPT_URL, url.constData());
            const CurlTransfer transfer(easy.get());
            pollfd connected{listener, POLLIN, 0};
            QCOMPARE(poll(&connected, 1, 2000), 1);
            const int connection = accept(listener, nullptr, nullptr);
            pollfd arrived{connection, POLLIN, 0};
            char bytes[4] = {};
            const bool sent = poll(&arrived, 1, 2000) == 1 && recv(connection, bytes, 4, 0) == 4;
            close(connection);
            head = sent ? QByteArray(bytes, 4) : QByteArray();
        }
        QCOMPARE(head, QByteArray("GET "));
    }
};

QTEST_MAIN(CurlTransferTest)
#include "tst_curl_transfer.moc"
