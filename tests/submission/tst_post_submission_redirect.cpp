/*
 * Plays scripted redirect answers to a form POST and checks which of them are followed, with what
 * requests, and where the exchange gives up. The tests queue their answers on a local server, run
 * the whole exchange with post(), then look at both ends: the Outcome, which carries an answer or
 * a failure text, and the raw requests the server recorded. Answers go out in the order they were
 * queued, so the queue spells out the chain hop by hop. Servers live for one test, while the HTTP
 * library is set up once.
 */
#include "exchange_fixture.h"
#include "http/curl_library.h"
#include "raw_request.h"
#include "scripted_http_server.h"

#include <QTest>

using namespace http;
using namespace submission;
using namespace exchange_fixture;

namespace {

// The body "moved" differs from the final answer's, so a test can tell a redirect handed back as
// it is from one that was followed. The location is taken as raw bytes, which lets a test send
// bytes that are not valid in a URL.
QByteArray redirect(int status, const QByteArray& location) {
    return ScriptedHttpServer::answer(status, {{"Location", location}}, "moved");
}

// Ends a chain. Tests that expect no further request queue it as well: a client that went one hop
// too far would then succeed with 200 and fail the checks.
QByteArray finalAnswer() {
    return ScriptedHttpServer::answer(200, {{"X-Final", "yes"}}, "https://example.test/c/7");
}

} // namespace

// Qt Test runs the private slots in the order they are declared and calls a slot once for each row
// of the slot with the same name plus _data.
class PostSubmissionRedirectTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { initHttpClientLibrary(); }

    void followsA303WithAGetOfItsLocation() {
        ScriptedHttpServer server;
        server.addAnswer(ScriptedHttpServer::answer(
            303, {{"Location", "next?x=1"}, {"X-Hop", "first"}}, "see other"));
        server.addAnswer(finalAnswer());

        // The relative location replaces the last segment of this path: /wizard/form.php with
        // next?x=1 gives /wizard/next?x=1.
        const Outcome outcome = post(server.url(QStringLiteral("/wizard/form.php")));
        QVERIFY2(outcome.answer, qPrintable(outcome.failure));
        QCOMPARE(outcome.answer->statusCode, 200);
        QCOMPARE(outcome.answer->body, "https://example.test/c/7");
        // Only the final answer's headers.
        QVERIFY(!outcome.answer->headers.contains(QStringLiteral("x-hop")));
        QCOMPARE(outcome.answer->headers.value(QStringLiteral("x-final")), QStringLiteral("yes"));

        QCOMPARE(server.requests().size(), 2);
        // The redirect goes to the same server, yet each hop opens a connection of its own.
        QCOMPARE(server.connectionCount(), 2);
        // The GET carries the headers of the POST it answers, with a content length of 0.
        const RawRequest post = RawRequest::parse(server.requests().at(0));
        const RawRequest get = RawRequest::parse(server.requests().at(1));
        QCOMPARE(get.requestLine, "GET /wizard/next?x=1 HTTP/1.1");
        // The GET is expected to repeat the POST's header lines in the same order, so the list is
        // copied and one line swapped. The line to swap must match exactly: 76 is the size of the
        // encoded example fields, and changing those fields changes this number too.
        QList<QByteArray> expected = post.headers;
        expected.replace(expected.indexOf("content-length: 76"), "content-length: 0");
        QCOMPARE(get.headers, expected);
        // The content type stays although the GET has no body; it is part of what is carried over
        // from the POST.
        QCOMPARE(get.header("content-type"), "application/x-www-form-urlencoded; charset=utf-8");
        QVERIFY(get.body.isEmpty());
    }

    // 303 is left out because it is the one status that turns the POST into a GET. These four come
    // back to the caller unfollowed, so the form is not submitted a second time.
    void returnsOtherRedirectsOfThePostAsTheyAre_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("301") << 301;
        QTest::newRow("302") << 302;
        QTest::newRow("307") << 307;
        QTest::newRow("308") << 308;
    }

    void returnsOtherRedirectsOfThePostAsTheyAre() {
        QFETCH(int, status);
        ScriptedHttpServer server;
        server.addAnswer(redirect(status, "/elsewhere"));
        server.addAnswer(finalAnswer());

        const Outcome outcome = post(server.url());
        QVERIFY2(outcome.answer, qPrintable(outcome.failure));
        QCOMPARE(outcome.answer->statusCode, status);
        QCOMPARE(outcome.answer->headers.value(QStringLiteral("location")),
                 QStringLiteral("/elsewhere"));
        QCOMPARE(outcome.answer->body, "moved");
        // The second queued answer must stay unused: the status check shows what the caller got,
        // this one that nothing was sent to /elsewhere.
        QCOMPARE(server.requests().size(), 1);
    }

    // After the 303 the request is a GET, and the same statuses that end a POST are now followed.
    // The chain has five redirects, which is also the most that is allowed; a sixth fails in
    // failsOnARedirectItMayNotFollow.
    void followsEveryRedirectOnceTheRequestIsAGet() {
        ScriptedHttpServer server;
        server.addAnswer(redirect(303, "/b"));
        server.addAnswer(redirect(301, "/c"));
        server.addAnswer(redirect(302, "/d"));
        server.addAnswer(redirect(307, "/e"));
        server.addAnswer(redirect(308, "/f"));
        server.addAnswer(finalAnswer());

        const Outcome outcome = post(server.url(QStringLiteral("/a")));
        QVERIFY2(outcome.answer, qPrintable(outcome.failure));
        QCOMPARE(outcome.answer->statusCode, 200);
        QList<QByteArray> lines;
        for (const QByteArray& raw : server.requests())
            lines.append(RawRequest::parse(raw).requestLine);
        QCOMPARE(lines,
                 (QList<QByteArray>{"POST /a HTTP/1.1", "GET /b HTTP/1.1", "GET /c HTTP/1.1",
                                    "GET /d HTTP/1.1", "GET /e HTTP/1.1", "GET /f HTTP/1.1"}));
    }

    // The second location is relative to the page that sent it: /x/y/ with z?q=1 gives /x/y/z?q=1.
    // Resolved against the first URL, /a/b, it would have given /a/z?q=1.
    void resolvesEachRedirectAgainstTheCurrentUrl() {
        ScriptedHttpServer server;
        server.addAnswer(redirect(303, "/x/y/"));
        server.addAnswer(redirect(302, "z?q=1"));
        server.addAnswer(finalAnswer());

        const Outcome outcome = post(server.url(QStringLiteral("/a/b")));
        QVERIFY2(outcome.answer, qPrintable(outcome.failure));
        QCOMPARE(server.requests().size(), 3);
        QCOMPARE(RawRequest::parse(server.requests().at(2)).requestLine, "GET /x/y/z?q=1 HTTP/1.1");
    }

    // Bytes outside ASCII are percent-encoded one by one, with no change of character set: the
    // single byte E9 becomes %E9, not the UTF-8 pair %C3%A9. Escapes already present are left
    // alone, so %20 does not become %2520 and %2F does not turn into a slash. A location repeated
    // with the same value counts as one.
    void followsTheLocationBytesAsSent_data() {
        QTest::addColumn<QList<QByteArray>>("locations");
        QTest::addColumn<QByteArray>("expectedLine");

        QTest::newRow("UTF-8 bytes encoded once") << QList<QByteArray>{"/caf\xc3\xa9?s=\xc3\xbc"}
                                                  << QByteArray("GET /caf%C3%A9?s=%C3%BC HTTP/1.1");
        QTest::newRow("Latin-1 byte encoded once")
            << QList<QByteArray>{"/caf\xe9"} << QByteArray("GET /caf%E9 HTTP/1.1");
        QTest::newRow("escapes kept")
            << QList<QByteArray>{"/a%20b%2Fc"} << QByteArray("GET /a%20b%2Fc HTTP/1.1");
        QTest::newRow("space inside")
            << QList<QByteArray>{"/a b"} << QByteArray("GET /a%20b HTTP/1.1");
        QTest::newRow("the same location twice")
            << QList<QByteArray>{"/same", "/same"} << QByteArray("GET /same HTTP/1.1");
    }

    void followsTheLocationBytesAsSent() {
        QFETCH(QList<QByteArray>, locations);
        QFETCH(QByteArray, expectedLine);

        ScriptedHttpServer server;
        ScriptedHttpServer::Headers headers;
        // One header line for each entry, so a row with two entries sends Location twice in the
        // same answer.
        for (const QByteArray& location : locations)
            headers.append({"Location", location});
        server.addAnswer(ScriptedHttpServer::answer(303, headers));
        server.addAnswer(finalAnswer());

        const Outcome outcome = post(server.url());
        QVERIFY2(outcome.answer, qPrintable(outcome.failure));
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(RawRequest::parse(server.requests().at(1)).requestLine, expectedLine);
    }

    // expectedRequests counts the POST too. It shows that the exchange stops at the bad redirect
    // itself, before another request goes out.
    void failsOnARedirectItMayNotFollow_data() {
        QTest::addColumn<QList<QByteArray>>("answers");
        QTest::addColumn<int>("expectedRequests");
        QTest::addColumn<QString>("expectedMessage");

        // The POST and the GETs of /r1 to /r5 make six requests. The answer to the sixth is the
        // redirect to /r6, which is refused, so /r6 is never asked for.
        QList<QByteArray> sixRedirects;
        for (int i = 1; i <= 6; ++i)
            sixRedirects.append(redirect(303, "/r" + QByteArray::number(i)));
        QTest::newRow("a sixth redirect") << sixRedirects << 6 << "More than 5 redirects";
        // The requests are POST /a, GET /b and GET /c; the third answer points back to /b, which
        // was already visited. The status of the redirect makes no difference.
        QTest::newRow("a location visited before")
            << QList<QByteArray>{redirect(303, "/b"), redirect(302, "/c"), redirect(301, "/b")} << 3
            << "Redirect loop";
        QTest::newRow("a 303 without location")
            << QList<QByteArray>{ScriptedHttpServer::answer(303)} << 1 << "no location";
        QTest::newRow("a redirect of the GET without location")
            << QList<QByteArray>{redirect(303, "/b"), ScriptedHttpServer::answer(302)} << 2
            << "no location";
        QTest::newRow("two different locations")
            << QList<QByteArray>{ScriptedHttpServer::answer(
                   303, {{"Location", "/a"}, {"Location", "/b"}})}
            << 1 << "has 2 location headers that differ";
        QTest::newRow("a location with another scheme")
            << QList<QByteArray>{redirect(303, "ftp://127.0.0.1/file")} << 1
            << "Unsupported URL scheme";
    }

    void failsOnARedirectItMayNotFollow() {
        QFETCH(QList<QByteArray>, answers);
        QFETCH(int, expectedRequests);
        QFETCH(QString, expectedMessage);

        ScriptedHttpServer server;
        for (const QByteArray& answer : answers)
            server.addAnswer(answer);
        // Without this answer in the queue, following a redirect too many could not end in success
        // and would be harder to tell from the failure expected here.
        server.addAnswer(finalAnswer());

        const Outcome outcome = post(server.url(QStringLiteral("/a")));
        QVERIFY(!outcome.answer);
        QVERIFY2(outcome.failure.contains(expectedMessage), qPrintable(outcome.failure));
        QCOMPARE(server.requests().size(), expectedRequests);
    }

    void sendsTheApiKeyOnlyToTheOriginalOrigin() {
        // Another port is another origin.
        ScriptedHttpServer original;
        ScriptedHttpServer other;
        // Both servers exist before any answer is written, since each answer needs the other
        // server's URL with its port. The locations are absolute, which is what takes the exchange
        // from one server to the other and back.
        original.addAnswer(redirect(303, other.url(QStringLiteral("/other")).toEncoded()));
        other.addAnswer(redirect(303, original.url(QStringLiteral("/back")).toEncoded()));
        original.addAnswer(finalAnswer());

        const Outcome outcome = post(original.url(QStringLiteral("/a")));
        QVERIFY2(outcome.answer, qPrintable(outcome.failure));
        QCOMPARE(original.requests().size(), 2);
        QCOMPARE(other.requests().size(), 1);
        const RawRequest crossOrigin = RawRequest::parse(other.requests().first());
        QCOMPARE(crossOrigin.requestLine, "GET /other HTTP/1.1");
        QVERIFY(crossOrigin.header("api-key").isNull());
        // The key is decided for each hop anew: it is left out for the other server and is there
        // again once the chain returns to the first. Dropping it for good at the first change of
        // origin would fail here.
        const RawRequest back = RawRequest::parse(original.requests().at(1));
        QCOMPARE(back.requestLine, "GET /back HTTP/1.1");
        QCOMPARE(back.header("api-key"), "abcdefg");
    }
};

// The guiless main gives the tests an event loop without needing a display. The .moc include after
// it is required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(PostSubmissionRedirectTest)
#include "tst_post_submission_redirect.moc"
