/*
 * Checks the Host value computed for a URL against a written expectation and, for http, against
 * the line libcurl really sends. The coroutine starts a local server with one answer ready, steers
 * libcurl's connection to it and reads the Host line back from the recorded request. Both
 * comparisons use the same expected text, so a wrong expectation fails as surely as a wrong
 * computation. The HTTP library is set up once, before the first transfer.
 */
#include "await_task.h"
#include "http/curl_handles.h"
#include "http/curl_library.h"
#include "http/curl_transfer.h"
#include "http/host_header.h"
#include "raw_request.h"
#include "scripted_http_server.h"

#include <QTest>

using namespace http;

namespace {

// The Host line that libcurl writes itself for this URL, given as the exchange gives it. The
// connection goes to the local server whatever host and port the URL names.
QCoro::Task<QByteArray> libcurlsOwnHostLine(QUrl url) {
    ScriptedHttpServer server;
    server.addAnswer(ScriptedHttpServer::answer(200));
    const EasyHandle easy(curl_easy_init());
    const QByteArray target = url.toEncoded();
    // libcurl keeps a pointer to this list and does not copy it, so the list has to outlive the
    // transfer.
    HeaderList connectTo;
    appendHeaderLine(connectTo,
                     ("::127.0.0.1:" + QByteArray::number(server.serverPort())).constData());
    curl_easy_setopt(easy.get(), CURLOPT_URL, target.constData());
    curl_easy_setopt(easy.get(), CURLOPT_CONNECT_TO, connectTo.get());
    {
        // The inner scope destroys the transfer before the recorded request is read, while the
        // easy handle it was given still exists.
        CurlTransfer transfer(easy.get());
        const CURLcode result = co_await transfer.finished();
        if (result != CURLE_OK || server.requests().isEmpty())
            co_return "(no request: " + QByteArray(curl_easy_strerror(result)) + ")";
    }
    // The six characters of "Host: " are cut off, leaving the bare value. Failures come back as
    // text in parentheses, which equals no expected value and shows up in the comparison's
    // message.
    for (const QByteArray& line : RawRequest::parse(server.requests().first()).headers)
        if (line.startsWith("Host: "))
            co_return line.mid(6);
    co_return "(no Host line)";
}

} // namespace

class HostHeaderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { initHttpClientLibrary(); }

    void isWhatLibcurlWouldSend_data() {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("name") << QUrl("http://service.example/a") << QByteArray("service.example");
        QTest::newRow("name in capitals")
            << QUrl("http://Service.EXAMPLE/") << QByteArray("service.example");
        QTest::newRow("other port")
            << QUrl("http://service.example:8080/") << QByteArray("service.example:8080");
        // A port that is the scheme's default is left out even when the URL names it.
        QTest::newRow("default port named")
            << QUrl("http://service.example:80/") << QByteArray("service.example");
        // The default depends on the scheme: 443 has to stay on http, as 80 has to on https.
        QTest::newRow("https port on http")
            << QUrl("http://service.example:443/") << QByteArray("service.example:443");
        QTest::newRow("IPv4 address") << QUrl("http://127.0.0.1:9/") << QByteArray("127.0.0.1:9");
        QTest::newRow("IPv6 address") << QUrl("http://[::1]/") << QByteArray("[::1]");
        QTest::newRow("IPv6 address and port")
            << QUrl("http://[2001:DB8::1]:8080/") << QByteArray("[2001:db8::1]:8080");
        QTest::newRow("international name") << QUrl(QStringLiteral("http://bücher.example/"))
                                            << QByteArray("xn--bcher-kva.example");
        // The capital Ä is lower-cased before the name is turned into its ASCII form, so the
        // result encodes ä.
        QTest::newRow("international name and port")
            << QUrl(QStringLiteral("http://ÄRGER.example:81/"))
            << QByteArray("xn--rger-koa.example:81");
        QTest::newRow("https") << QUrl("https://service.example/") << QByteArray("service.example");
        QTest::newRow("https default port named")
            << QUrl("https://service.example:443/") << QByteArray("service.example");
        QTest::newRow("http port on https")
            << QUrl("https://service.example:80/") << QByteArray("service.example:80");
    }

    void isWhatLibcurlWouldSend() {
        QFETCH(QUrl, url);
        QFETCH(QByteArray, expected);
        QCOMPARE(hostHeaderValue(url), expected);
        // Over TLS nothing reaches a plain server: those rows check the port rule alone.
        if (url.scheme() == QLatin1String("http"))
            QCOMPARE(awaitTask(libcurlsOwnHostLine(url)), expected);
    }
};

QTEST_GUILESS_MAIN(HostHeaderTest)
#include "tst_host_header.moc"
