/*
 * Posts to scripted servers on the loopback interface and checks how an exchange that cannot
 * succeed is reported. The post helper runs one exchange to its end and gives an Outcome, which
 * holds either an answer or a failure text, with libcurl's own words apart in libraryText. The
 * cases follow the course of an exchange: a request refused before it is sent, a connection or TLS
 * handshake that fails, and an answer that breaks off, is too large or cannot be decoded. The last
 * test leaves an exchange waiting while another one runs.
 */
#include "exchange_fixture.h"
#include "gzip.h"
#include "http/answer_body.h"
#include "http/curl_library.h"
#include "scripted_http_server.h"
#include "submission/post_submission.h"
#include "test_certificates.h"

#include <QTest>

using namespace http;
using namespace submission;
using namespace exchange_fixture;

class PostSubmissionFailureTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { initHttpClientLibrary(); }
    // Runs after each test function and each data row, so the trust one test sets up does not
    // reach the next.
    void cleanup() { setExtraCaBundleForTesting({}); }

    void refusesARequestBeforeSendingIt_data() {
        QTest::addColumn<QString>("path"); // appended to the server's origin unless absolute
        QTest::addColumn<QString>("apiKey");
        QTest::addColumn<QString>("expectedMessage");

        // A line feed ends a header line, so the rest of this key would go out as a header of its
        // own.
        QTest::newRow("line feed in the key") << "/"
                                              << "abc\nX-Injected: 1"
                                              << "Invalid character";
        QTest::newRow("CR LF in the key") << "/"
                                          << "abc\r\n"
                                          << "Invalid character";
        QTest::newRow("control character in the key") << "/"
                                                      << "abc\x01"
                                                      << "Invalid character";
        QTest::newRow("non-ASCII key") << "/" << QStringLiteral("äbc") << "Invalid character";
        QTest::newRow("another scheme") << "ftp://127.0.0.1/x"
                                        << "abcdefg"
                                        << "Unsupported URL scheme";
        QTest::newRow("no host") << "http:///x"
                                 << "abcdefg"
                                 << "No host";
        // Without a leading slash the test takes the text as the whole URL, which then has no
        // scheme.
        QTest::newRow("relative URL") << "wizard/x.php"
                                      << "abcdefg"
                                      << "Unsupported URL scheme";
    }

    void refusesARequestBeforeSendingIt() {
        QFETCH(QString, path);
        QFETCH(QString, apiKey);
        QFETCH(QString, expectedMessage);

        ScriptedHttpServer server;
        // A request that did get through would be answered with 200, so the test would fail at its
        // checks instead of waiting.
        server.setRepeatedAnswer(ScriptedHttpServer::answer(200));
        const QUrl url = path.startsWith(QLatin1Char('/')) ? server.url(path) : QUrl(path);

        const Outcome outcome = post(url, apiKeyHeader(apiKey));
        QVERIFY(!outcome.answer);
        QVERIFY2(outcome.failure.contains(expectedMessage), qPrintable(outcome.failure));
        QVERIFY2(!outcome.failure.contains(QLatin1String("abc")), "the key leaks into the message");
        // The refusal must come before a connection is opened, not merely before the key is
        // written.
        QCOMPARE(server.connectionCount(), 0);
    }

    // The counterpart of the refused keys: tab and DEL (0x7f) are control characters too, but they
    // are let through and sent unchanged.
    void acceptsTabAndPrintableKeys() {
        ScriptedHttpServer server;
        server.addAnswer(ScriptedHttpServer::answer(200));
        const Outcome outcome = post(server.url(), apiKeyHeader(QStringLiteral("a\tb ~\x7f")));
        QVERIFY2(outcome.answer, qPrintable(outcome.failure));
        // The line breaks on both sides make this match a whole header line, so nothing may be
        // added to the key or trimmed from it.
        QVERIFY(server.requests().first().contains("\r\napi-key: a\tb ~\x7f\r\n"));
    }

    void failsWithAClearMessage_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("reset"); // a TCP reset after the answer, instead of a close
        QTest::addColumn<QString>("expectedMessage");

        QTest::newRow("reset mid-answer")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial") << true
            << "Connection reset by peer";
        // Seven of the 100 declared bytes arrive, which leaves 93.
        QTest::newRow("closed mid-answer")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial") << false
            << "transfer closed with 93 bytes remaining";
        QTest::newRow("status below 100")
            << QByteArray("HTTP/1.1 099 Low\r\n\r\n") << false << "Unsupported response code";
        // An answer without a status line looks like HTTP/0.9, which had none.
        QTest::newRow("no HTTP at all") << QByteArray("hello\r\n\r\n") << false << "HTTP/0.9";

        const QString overLimit = QStringLiteral("larger than the limit of 10 MiB");
        // 64 MiB of zeros compress to far less than the limit, so only a count of the decoded
        // bytes can stop this answer.
        QTest::newRow("gzip bomb")
            << ScriptedHttpServer::answer(200, {{"Content-Encoding", "gzip"}},
                                          gzipCompress(QByteArray(64 * 1024 * 1024, '\0')))
            << false << overLimit;
        QTest::newRow("one byte over the limit")
            << ScriptedHttpServer::answer(200, {}, QByteArray(maxAnswerBodyBytes + 1, 'a')) << false
            << overLimit;
        // 10485761 is 10 * 1024 * 1024 + 1. Only five bytes follow, so the expected message can
        // come from the declared length alone; waiting for the body would end in a broken transfer
        // instead.
        QTest::newRow("declared longer than the limit")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10485761\r\n\r\nshort") << false
            << overLimit;
        // The first gzip member decodes to exactly the limit and the second adds one byte, so the
        // count must run on across members. The status 400 shows that the limit holds for error
        // answers too.
        QTest::newRow("over the limit once decoded")
            << ScriptedHttpServer::answer(400, {{"Content-Encoding", "gzip"}},
                                          gzipCompress(QByteArray(maxAnswerBodyBytes, 'a')) +
                                              gzipCompress("b"))
            << false << overLimit;
        const QByteArray gzip = gzipCompress(QByteArray("https://example.test/c/1 ").repeated(50));
        QTest::newRow("bytes after the gzip data")
            << ScriptedHttpServer::answer(200, {{"Content-Encoding", "gzip"}}, gzip + "extra")
            << false << "The answer has extra bytes after its gzip data";
        // Zeros are often used as padding after gzip data, but they count as extra bytes like any
        // others.
        QTest::newRow("zeros after the gzip data")
            << ScriptedHttpServer::answer(200, {{"Content-Encoding", "gzip"}},
                                          gzip + QByteArray(16, '\0'))
            << false << "The answer has extra bytes after its gzip data";
        QByteArray broken = gzip;
        // The fixed part of a gzip header is ten bytes long, so this byte lies behind it and the
        // magic number at the start stays intact.
        broken[12] = '\xff';
        QTest::newRow("broken gzip data")
            << ScriptedHttpServer::answer(200, {{"Content-Encoding", "gzip"}}, broken) << false
            << "The answer's gzip data is broken";
        // A gzip member ends with a checksum and a length of four bytes each. Only the length is
        // cut off here, so the compressed data is complete and the answer must still be refused.
        QTest::newRow("gzip data that ends early")
            << ScriptedHttpServer::answer(200, {{"Content-Encoding", "gzip"}}, gzip.chopped(4))
            << false << "The answer's gzip data ends early";
        QTest::newRow("not gzip at all")
            << ScriptedHttpServer::answer(200, {{"Content-Encoding", "gzip"}}, "plain text")
            << false << "The answer's gzip data is broken";
    }

    void failsWithAClearMessage() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, reset);
        QFETCH(QString, expectedMessage);

        ScriptedHttpServer server;
        if (reset)
            server.addReset(answer);
        else
            server.addAnswer(answer);

        const Outcome outcome = post(server.url());
        QVERIFY(!outcome.answer);
        // Only a part is compared, since libcurl words some of these messages itself.
        QVERIFY2(outcome.failure.contains(expectedMessage), qPrintable(outcome.failure));
    }

    void failsWhenNothingListens() {
        const QUrl url = closedLoopbackUrl();
        const Outcome outcome = post(url);
        QVERIFY(!outcome.answer);
        QCOMPARE(outcome.failure,
                 QStringLiteral("nothing answers at 127.0.0.1 port %1 (connection refused)")
                     .arg(url.port()));
        // The readable sentence and the library's words are kept apart: the failure names host and
        // port, while libraryText starts with its source.
        QVERIFY2(outcome.libraryText.startsWith(QLatin1String("libcurl: ")) &&
                     outcome.libraryText.contains(QLatin1String("Couldn't connect to server")),
                 qPrintable(outcome.libraryText));
    }

    void rejectsACertificateItDoesNotTrust() {
        ScriptedHttpServer server(ScriptedHttpServer::Transport::Tls);
        server.setRepeatedAnswer(ScriptedHttpServer::answer(200));

        // No extra CA bundle is set, so nothing vouches for the server's certificate.
        const Outcome outcome = post(server.url());
        QVERIFY(!outcome.answer);
        QCOMPARE(outcome.failure, QStringLiteral("the certificate of 127.0.0.1 port %1 is not "
                                                 "signed by a certificate authority that this "
                                                 "computer trusts")
                                      .arg(server.serverPort()));
        QVERIFY2(outcome.libraryText.contains(QLatin1String("certificate")),
                 qPrintable(outcome.libraryText));
        QCOMPARE(server.connectionCount(), 1);
        // The connection was made, but the handshake failed before the request was written, so the
        // API key was not sent.
        QVERIFY(server.requests().isEmpty());
    }

    void rejectsACertificateForAnotherName() {
        // Trusted CA, but the certificate names 127.0.0.1 and localhost, not this address.
        ScriptedHttpServer server(ScriptedHttpServer::Transport::Tls);
        server.setRepeatedAnswer(ScriptedHttpServer::answer(200));
        setExtraCaBundleForTesting(TestCertificates::instance().caFile());
        // The URL is taken while the server still listens, and then its host is replaced. The
        // server moves to the new address afterwards, and since listening again can bring another
        // port, the port is set last.
        QUrl url = server.url();
        url.setHost(QStringLiteral("127.0.0.2"));
        server.close();
        QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
        url.setPort(server.serverPort());

        const Outcome outcome = post(url);
        QVERIFY(!outcome.answer);
        QCOMPARE(outcome.failure,
                 QStringLiteral("the certificate of 127.0.0.2 port %1 is made out to another name")
                     .arg(url.port()));
        QVERIFY2(outcome.libraryText.contains(QLatin1String("127.0.0.2")),
                 qPrintable(outcome.libraryText));
        QVERIFY(server.requests().isEmpty());
    }

    void waitsWithoutLimitForAServerThatNeverAnswers() {
        ScriptedHttpServer silent;
        silent.addStall();
        auto pending = postSubmission(silent.url(), apiKeyHeader(), exampleFields());
        // Waits until the request has arrived, so the exchange is known to be stalled before the
        // second one starts.
        QTRY_COMPARE(silent.requests().size(), 1);

        // While it waits the loop goes on: a whole other exchange runs to its end.
        ScriptedHttpServer other;
        other.addAnswer(ScriptedHttpServer::answer(200, {}, "other"));
        QCOMPARE(post(other.url()).answer->body, "other");
        QVERIFY(!pending.isReady());

        // A server that stops ends the exchange with a failure, and nothing is left behind.
        silent.closeConnections();
        // The task is moved into finish, which waits for its end. The server closed without
        // sending a byte, hence libcurl's "Empty reply".
        const Outcome outcome = finish(std::move(pending));
        QVERIFY(!outcome.answer);
        QVERIFY2(outcome.failure.contains(QLatin1String("Empty reply from server")),
                 qPrintable(outcome.failure));
    }
};

// The sockets need an event loop, which a QCoreApplication provides without a display.
QTEST_GUILESS_MAIN(PostSubmissionFailureTest)
#include "tst_post_submission_failure.moc"
