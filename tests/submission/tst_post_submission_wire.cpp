/*
 * Checks what goes over the wire when a submission succeeds and what comes back from it. A
 * scripted server records the raw request, which RawRequest splits into request line, headers and
 * body for comparison, and it sends prepared bytes whose status, headers and decoded body must
 * appear in the Outcome. Further tests look at the connections themselves: one for each exchange,
 * two exchanges at once, and TLS with a test certificate authority. The HTTP library is set up
 * once before the first test, and the extra CA bundle is cleared after each.
 */
#include "endpoint_path.h"
#include "exchange_fixture.h"
#include "gzip.h"
#include "http/answer_body.h"
#include "http/curl_library.h"
#include "raw_request.h"
#include "scripted_http_server.h"
#include "submission/post_submission.h"
#include "test_certificates.h"

#include <QTest>

#include <curl/curl.h>

#include <algorithm>

using namespace http;
using namespace submission;
using namespace exchange_fixture;

class PostSubmissionWireTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { initHttpClientLibrary(); }
    void cleanup() { setExtraCaBundleForTesting({}); }

    void sendsTheExampleRequestByteForByte() {
        ScriptedHttpServer server;
        server.addAnswer(ScriptedHttpServer::answer(200, {}, "https://example.test/c/1"));

        const Outcome outcome = post(server.url(endpointPath));
        QVERIFY2(outcome.answer, qPrintable(outcome.failure));
        QCOMPARE(server.requests().size(), 1);

        const RawRequest request = RawRequest::parse(server.requests().first());
        QCOMPARE(request.requestLine, endpointRequestLine());
        // The order of the headers does not matter, so both lists are sorted. Comparing whole
        // lists also catches a header that should not be there, such as one that libcurl adds by
        // itself.
        QList<QByteArray> headers = request.headers;
        std::sort(headers.begin(), headers.end());
        // Every name in lower case, the host's among them.
        QList<QByteArray> expected{
            "host: 127.0.0.1:" + QByteArray::number(server.serverPort()),
            "accept-encoding: gzip",
            "api-key: abcdefg",
            "content-length: 76",
            "content-type: application/x-www-form-urlencoded; charset=utf-8",
            QByteArray("user-agent: nortavel/" NORTAVEL_VERSION " libcurl/") +
                curl_version_info(CURLVERSION_NOW)->version,
        };
        std::sort(expected.begin(), expected.end());
        QCOMPARE(headers, expected);
        // The empty name is still sent, with nothing after its equals sign. The colon and the
        // exclamation mark are escaped and blanks become plus signs, which gives the 76 bytes
        // declared in content-length.
        QCOMPARE(request.body, "name_form=&date_form=2025-12-31&time_form=11%3A30+PM"
                               "&message_form=See+you%21");
    }

    void sendsPathAndQueryAndEncodedFields_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("expectedLine");
        QTest::addColumn<QByteArray>("expectedValue");

        QTest::newRow("spaces") << "/a"
                                << "New Year party" << QByteArray("POST /a HTTP/1.1")
                                << QByteArray("New+Year+party");
        // These characters have a meaning in a form body. Left as it is, the plus would be read as
        // a blank and the ampersand would start another field. The query in the path belongs to
        // the URL and goes out untouched.
        QTest::newRow("pair separators")
            << "/a?x=1"
            << "a&b=c+d%" << QByteArray("POST /a?x=1 HTTP/1.1") << QByteArray("a%26b%3Dc%2Bd%25");
        // Letters outside ASCII are escaped byte by byte from their UTF-8 form: ü is C3 BC and ß
        // is C3 9F.
        QTest::newRow("star and non-ASCII")
            << "/" << QStringLiteral("*Grüße*") << QByteArray("POST / HTTP/1.1")
            << QByteArray("%2AGr%C3%BC%C3%9Fe%2A");
    }

    void sendsPathAndQueryAndEncodedFields() {
        QFETCH(QString, path);
        QFETCH(QString, value);
        QFETCH(QByteArray, expectedLine);
        QFETCH(QByteArray, expectedValue);

        ScriptedHttpServer server;
        server.addAnswer(ScriptedHttpServer::answer(200));
        // The second field is empty to show that its name and equals sign are sent all the same.
        const Outcome outcome = post(
            server.url(path), apiKeyHeader(),
            {{QStringLiteral("name_form"), value}, {QStringLiteral("message_form"), QString()}});
        QVERIFY2(outcome.answer, qPrintable(outcome.failure));

        const RawRequest request = RawRequest::parse(server.requests().first());
        QCOMPARE(request.requestLine, expectedLine);
        const QByteArray body = "name_form=" + expectedValue + "&message_form=";
        QCOMPARE(request.body, body);
        // The length is that of the encoded body. For "New Year party" it is 10 + 14 + 14 = 38
        // bytes: the first name with its equals sign, the value, and "&message_form=".
        QCOMPARE(request.header("content-length"), QByteArray::number(body.size()));
    }

    void yieldsTheFinalAnswerAsSent_data() {
        QTest::addColumn<QByteArray>("rawAnswer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QVariantMap>("headers"); // empty: not checked
        QTest::addColumn<QByteArray>("body");

        // Names that differ only in case are one header. Its values are joined in order of arrival
        // by a comma without a blank.
        QTest::newRow("repeated headers joined, names in lower case")
            << QByteArray("HTTP/1.1 201 Created\r\nContent-Type: text/plain\r\nX-Tag: one\r\n"
                          "x-tag: two\r\nContent-Length: 5\r\n\r\nhello")
            << 201
            << QVariantMap{{"content-type", "text/plain"},
                           {"x-tag", "one,two"},
                           {"content-length", "5"}}
            << QByteArray("hello");
        // The 100 answer comes first, and its X-Early must be dropped when the final answer
        // begins: the expected map has content-length alone.
        QTest::newRow("only the final answer's headers after an interim one")
            << QByteArray("HTTP/1.1 100 Continue\r\nX-Early: 1\r\n\r\n"
                          "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
            << 200 << QVariantMap{{"content-length", "2"}} << QByteArray("ok");
        const QByteArray text = QByteArray("https://example.test/countdown/42 ").repeated(20);
        QTest::newRow("gzip body decoded")
            << ScriptedHttpServer::answer(200, {{"Content-Encoding", "gzip"}}, gzipCompress(text))
            << 200 << QVariantMap() << text;
        // The name of the coding is matched without regard to case. The empty member in the middle
        // adds nothing, but it must not be taken for the end of the data.
        QTest::newRow("every member of a multi-member gzip body")
            << ScriptedHttpServer::answer(200, {{"Content-Encoding", "GZIP"}},
                                          gzipCompress("first ") + gzipCompress("") +
                                              gzipCompress("second"))
            << 200 << QVariantMap() << QByteArray("first second");
        QTest::newRow("x-gzip decoded")
            << ScriptedHttpServer::answer(200, {{"Content-Encoding", "x-gzip"}}, gzipCompress(text))
            << 200 << QVariantMap() << text;
        // No bytes at all would not be valid gzip data, yet this counts as an empty body and not
        // as data that ends early.
        QTest::newRow("empty body with gzip coding")
            << ScriptedHttpServer::answer(200, {{"Content-Encoding", "gzip"}}) << 200
            << QVariantMap() << QByteArray();
        // A body with one of these codings is handed over undecoded, and that includes a list that
        // names gzip twice. The gzip magic bytes 1f 8b in the body must not set off decoding
        // either.
        for (const char* coding : {"UTF-8", "deflate", "br", "zstd", "identity", "gzip, gzip"}) {
            const QByteArray body = "as \x1f\x8b sent";
            QTest::addRow("%s kept as it arrived", coding)
                << ScriptedHttpServer::answer(200, {{"Content-Encoding", coding}}, body) << 200
                << QVariantMap() << body;
        }
        // The largest body that is accepted. One byte more, sent plainly or found on decoding, is
        // a failure.
        QTest::newRow("gzip body of exactly the limit")
            << ScriptedHttpServer::answer(200, {{"Content-Encoding", "gzip"}},
                                          gzipCompress(QByteArray(maxAnswerBodyBytes, 'a')))
            << 200 << QVariantMap() << QByteArray(maxAnswerBodyBytes, 'a');
        // A declared length sets the body's room and its end, whatever else arrives.
        QTest::newRow("body of exactly the limit, its length declared")
            << ScriptedHttpServer::answer(200, {}, QByteArray(maxAnswerBodyBytes, 'z')) << 200
            << QVariantMap() << QByteArray(maxAnswerBodyBytes, 'z');
        // The body ends after the five declared bytes; " world" is not part of it.
        QTest::newRow("declared length shorter than what is sent")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello world") << 200
            << QVariantMap{{"content-length", "5"}} << QByteArray("hello");
        QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        QByteArray chunkedBody;
        // Forty chunks of 5000 bytes, 200000 in all, so the body has to grow without a length to
        // go by. The letter changes from chunk to chunk, so a lost or swapped one would show.
        for (int i = 0; i < 40; ++i) {
            const QByteArray chunk(5000, char('a' + i % 26));
            // Chunk sizes are written in hexadecimal: 5000 becomes 1388.
            chunked += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
            chunkedBody += chunk;
        }
        // A chunk of size zero ends the body.
        chunked += "0\r\n\r\n";
        QTest::newRow("chunked body without a declared length")
            << chunked << 200 << QVariantMap() << chunkedBody;
        // Form feed, vertical tab and the byte a0 are not trimmed; a0 comes out as U+00A0, as in
        // Latin-1. In the source, "\xa0" and "a" are separate literals because a hex escape would
        // otherwise take in the a as another digit.
        QTest::newRow("values trimmed of spaces and tabs only")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: \t text/plain; charset=us-ascii\x0c"
                          " \r\nX-Tag:\xa0"
                          "a\x0b\t\r\nContent-Length: 0\r\n\r\n")
            << 200
            << QVariantMap{{"content-type", "text/plain; charset=us-ascii\x0c"},
                           {"x-tag", u"\u00a0a\u000b"_qs},
                           {"content-length", "0"}}
            << QByteArray();
        // A line that starts with a blank or tab belongs to the header above it, here x-other. The
        // break and the blanks around it become one space, so "1", "two" and "three" give "1 two
        // three", and the next X-Tag still joins the first.
        QTest::newRow("folded lines continue the header before them")
            << QByteArray("HTTP/1.1 200 OK\r\nX-Tag: one\r\nx-other: 1\r\n\t two \r\n  three\r\n"
                          "X-Tag: four\r\nContent-Length: 0\r\n\r\n")
            << 200
            << QVariantMap{{"x-tag", "one,four"},
                           {"x-other", "1 two three"},
                           {"content-length", "0"}}
            << QByteArray();
        // Headers after the last chunk must neither replace the Content-Type seen before the body
        // nor add X-Late to the map.
        QTest::newRow("trailers are not headers of the answer")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTrailer: Content-Type"
                          "\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n"
                          "Content-Type: text/html\r\nX-Late: 1\r\n\r\n")
            << 200
            << QVariantMap{{"content-type", "text/plain"},
                           {"trailer", "Content-Type"},
                           {"transfer-encoding", "chunked"}}
            << QByteArray("hello");
        // With neither a length nor chunks, the closed connection marks the end of the body and is
        // no failure. A status of 400 is still an answer, for the caller to judge.
        QTest::newRow("body that ends with the connection")
            << QByteArray("HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\n\r\n"
                          "{\"error\":\"no\"}")
            << 400 << QVariantMap{{"content-type", "application/json"}}
            << QByteArray("{\"error\":\"no\"}");
    }

    void yieldsTheFinalAnswerAsSent() {
        QFETCH(QByteArray, rawAnswer);
        QFETCH(int, status);
        QFETCH(QVariantMap, headers);
        QFETCH(QByteArray, body);

        ScriptedHttpServer server;
        server.addAnswer(rawAnswer);
        const Outcome outcome = post(server.url());
        QVERIFY2(outcome.answer, qPrintable(outcome.failure));
        QCOMPARE(outcome.answer->statusCode, status);
        QCOMPARE(outcome.answer->body, body);
        // The whole map is compared, so an extra header fails the test too. Rows that are only
        // about the body leave the map empty.
        if (!headers.isEmpty()) {
            QMap<QString, QString> expected;
            for (auto it = headers.cbegin(); it != headers.cend(); ++it)
                expected.insert(it.key(), it.value().toString());
            QCOMPARE(outcome.answer->headers, expected);
        }
    }

    void opensANewConnectionForEachExchange() {
        ScriptedHttpServer server;
        server.setRepeatedAnswer(ScriptedHttpServer::answer(200, {}, "ok"));
        QVERIFY(post(server.url()).answer);
        QVERIFY(post(server.url()).answer);
        // Two requests over two connections: the second exchange must not reuse the first one's.
        QCOMPARE(server.connectionCount(), 2);
        QCOMPARE(server.requests().size(), 2);
    }

    // Exchanges share libcurl's multi handle: each must end with its own answer, and one
    // ending must not end another.
    void exchangesRunningAtOnceEndEachWithItsOwnAnswer() {
        ScriptedHttpServer stalled;
        stalled.addStall();
        ScriptedHttpServer answering;
        answering.addAnswer(ScriptedHttpServer::answer(200, {}, "second"));

        // The task is kept and not awaited, so this exchange stays open while the next one runs.
        QCoro::Task<SubmissionAnswer> first =
            postSubmission(stalled.url(), apiKeyHeader(), exampleFields());
        // Once the request has arrived, the first exchange is known to be in progress and the two
        // really overlap.
        QTRY_COMPARE(stalled.requests().size(), 1);
        const Outcome second = post(answering.url());
        QVERIFY2(second.answer, qPrintable(second.failure));
        QCOMPARE(second.answer->body, "second");

        // Closing ends the stalled exchange. It must fail by itself and not take over the answer
        // of the second.
        stalled.closeConnections();
        const Outcome firstOutcome = finish(std::move(first));
        QVERIFY(!firstOutcome.answer);
        QVERIFY(!firstOutcome.failure.isEmpty());
    }

    void postsOverTlsToATrustedServer() {
        ScriptedHttpServer server(ScriptedHttpServer::Transport::Tls);
        server.addAnswer(ScriptedHttpServer::answer(200, {}, "secure"));
        // Must be set before the post: without it the test certificate is not trusted and the
        // handshake fails.
        setExtraCaBundleForTesting(TestCertificates::instance().caFile());

        const Outcome outcome = post(server.url(endpointPath));
        QVERIFY2(outcome.answer, qPrintable(outcome.failure));
        QCOMPARE(outcome.answer->body, "secure");
        const RawRequest request = RawRequest::parse(server.requests().first());
        QCOMPARE(request.requestLine, endpointRequestLine());
        QCOMPARE(request.header("api-key"), "abcdefg");
        QCOMPARE(request.body.size(), 76);
        // HTTP/1.1 is forced: nothing else is offered in the TLS handshake.
        QCOMPARE(server.offeredProtocols(), QList<QByteArrayList>{{"http/1.1"}});
    }

    // libcurl keeps the parsed CA certificates between exchanges: trust given to one exchange
    // must not outlive the setting that gave it.
    void trustEndsWithTheSettingThatGaveIt() {
        ScriptedHttpServer server(ScriptedHttpServer::Transport::Tls);
        server.setRepeatedAnswer(ScriptedHttpServer::answer(200, {}, "secure"));
        setExtraCaBundleForTesting(TestCertificates::instance().caFile());
        // This exchange has to succeed first, so that there are parsed certificates which could
        // wrongly be used again.
        const Outcome trusted = post(server.url());
        QVERIFY2(trusted.answer, qPrintable(trusted.failure));

        setExtraCaBundleForTesting({});
        // Same server, same certificate: only the setting has changed, so an answer here could
        // only come from trust that was kept.
        const Outcome untrusted = post(server.url());
        QVERIFY(!untrusted.answer);
        QVERIFY2(untrusted.failure.contains(QStringLiteral("certificate")),
                 qPrintable(untrusted.failure));
    }
};

QTEST_GUILESS_MAIN(PostSubmissionWireTest)
#include "tst_post_submission_wire.moc"
