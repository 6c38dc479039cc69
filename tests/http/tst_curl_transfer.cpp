#include "await_task.h"
#include "http/curl_handles.h"
#include "http/curl_library.h"
#include "http/curl_transfer.h"
#include "scripted_http_server.h"

#include <QTest>
#include <QTimer>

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
        // Past curl's connection timer, the long timeout is the only one left.
        QTest::qWait(300);
        bool late = false;
        QTimer::singleShot(5000, &server, [&] { late = true; });
        QCOMPARE(awaitTask(exchangeWithTimeout(server.url(), 100)), CURLE_OPERATION_TIMEDOUT);
        QVERIFY(!late);
        QVERIFY(!longFinished);
        // The server going away ends the other one.
        server.closeConnections();
        QCOMPARE(awaitTask(std::move(longExchange)), CURLE_GOT_NOTHING);
    }
};

QTEST_MAIN(CurlTransferTest)
#include "tst_curl_transfer.moc"
