#include "raw_http_client.h"
#include "service_process.h"
#include "socket_table.h"
#include "store_support.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <signal.h>
#include <sys/resource.h>

#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr const char* key = "clients-test-key";

QByteArray get(const QByteArray& path, const QByteArray& extraHeaders = {}) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
}

QByteArray post(const QByteArray& name) {
    return countdownPost(name, key);
}

// A POST whose header block ends in `framing` and whose body is `body`, unchanged.
QByteArray postFramed(const QByteArray& framing, const QByteArray& body) {
    return "POST /wizard/clockgen-CF_GPT.php HTTP/1.1\r\nHost: 127.0.0.1\r\nApi-Key: " +
           QByteArray(key) + "\r\nContent-Type: application/x-www-form-urlencoded\r\n" + framing +
           "\r\n" + body;
}

using Clients = std::vector<std::unique_ptr<RawHttpClient>>;

// A request whose request line is in and whose headers have begun.
const QByteArray headersBegun = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n";

} // namespace

// Clients that are idle, slow, pipelining or too many, against the real service process.
class ServiceClientsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Thousands of connections need as many descriptors.
    void initTestCase() {
        rlimit limit{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        limit.rlim_cur = limit.rlim_max;
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        QVERIFY2(limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 2500,
                 "the tests need more than 2,500 open files (ulimit -n)");
    }

    // All local clients share 127.0.0.1: idle ones from there never shut out a new client. Past
    // the connection limit the oldest idle one gives way; one in the middle of a request never.
    void idleConnectionsGiveWay_data() {
        QTest::addColumn<QStringList>("limits");
        QTest::addColumn<bool>("oldestClosed");

        QTest::newRow("default limits") << QStringList{} << false;
        QTest::newRow("past --max-connections") << QStringList{"--max-connections", "500"} << true;
    }

    void idleConnectionsGiveWay() {
        QFETCH(QStringList, limits);
        QFETCH(bool, oldestClosed);

        auto service = start(limits + QStringList{"--request-timeout", "120"});
        QVERIFY(service);
        RawHttpClient midRequest(m_port);
        QVERIFY(midRequest.send(headersBegun));
        Clients idle;
        for (int i = 0; i < 2000; ++i) {
            auto& client = idle.emplace_back(std::make_unique<RawHttpClient>(m_port));
            QVERIFY(client->send(get("/healthz")));
            QCOMPARE(client->readAnswers(1, 10s).value(0).status, 200);
        }

        RawHttpClient newcomer(m_port);
        QVERIFY(newcomer.send(get("/healthz")));
        QCOMPARE(newcomer.readAnswers(1, 10s).value(0).status, 200);
        QVERIFY(midRequest.send("\r\n"));
        QCOMPARE(midRequest.readAnswers(1, 10s).value(0).status, 200);
        QCOMPARE(idle.front()->waitForClose(oldestClosed ? 5s : 200ms), oldestClosed);
        QVERIFY(!idle.back()->waitForClose(0ms));
    }

    // Idle and half-sent connections hold no thread: a new client is served at once. The old
    // engine made it wait for the idle ones to time out (5 s and more); the benchmark measures
    // the delay to the millisecond.
    void servesANewClientDuringAFlood_data() {
        QTest::addColumn<int>("connections");
        QTest::addColumn<QByteArray>("eachSends");
        QTest::addColumn<bool>("readsAnAnswer");

        QTest::newRow("silent connections") << 300 << QByteArray() << false;
        QTest::newRow("idle keep-alive connections after one request")
            << 300 << get("/healthz") << true;
        QTest::newRow("connections stuck halfway through their headers")
            << 300 << QByteArray("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ") << false;
        QTest::newRow("connections stuck halfway through their body")
            << 300 << post("slow").chopped(20) << false;
    }

    void servesANewClientDuringAFlood() {
        QFETCH(int, connections);
        QFETCH(QByteArray, eachSends);
        QFETCH(bool, readsAnAnswer);

        auto service = start({"--request-timeout", "60", "--max-connections-per-address", "1000"});
        QVERIFY(service);
        Clients flood;
        for (int i = 0; i < connections; ++i) {
            auto& client = flood.emplace_back(std::make_unique<RawHttpClient>(m_port));
            QVERIFY(client->isConnected());
            QVERIFY(client->send(eachSends));
            if (readsAnAnswer) {
                QCOMPARE(client->readAnswers(1, 10s).value(0).status, 200);
            }
        }

        QElapsedTimer timer;
        timer.start();
        RawHttpClient newcomer(m_port);
        QVERIFY(newcomer.send(get("/healthz")));
        const auto answers = newcomer.readAnswers(1, 10s);
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers[0].status, 200);
        qInfo("the health check was answered in %lld ms", timer.elapsed());
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
    }

    // A request must arrive whole within --request-timeout of the connection opening; trickling
    // it in does not buy more time.
    void closesClientsThatAreTooSlow_data() {
        QTest::addColumn<QByteArray>("opening"); // sent at once
        QTest::addColumn<QByteArray>("trickle"); // then every 200 ms, for up to 10 s

        QTest::newRow("silent after connecting") << QByteArray() << QByteArray();
        QTest::newRow("a header line every 200 ms")
            << QByteArray("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            << QByteArray("X-Slow: 1\r\n");
        QTest::newRow("a byte of the request line every 200 ms")
            << QByteArray("G") << QByteArray("E");
        QTest::newRow("a byte of the body every 200 ms")
            << post("slow").left(post("slow").indexOf("\r\n\r\n") + 4) << QByteArray("n");
    }

    void closesClientsThatAreTooSlow() {
        QFETCH(QByteArray, opening);
        QFETCH(QByteArray, trickle);

        auto service = start({"--request-timeout", "2"});
        QVERIFY(service);
        RawHttpClient slow(m_port);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(slow.send(opening));
        bool closed = false;
        while (!closed && timer.elapsed() < 30000) {
            closed = slow.waitForClose(200ms) || !slow.send(trickle);
        }
        QVERIFY2(closed, "the slow client still holds its connection after 30 s");
        qInfo("closed %lld ms after the connection opened", timer.elapsed());
        QVERIFY2(timer.elapsed() >= 1500, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(slow.readAnswers(1, 0ms).isEmpty());
    }

    void answersPipelinedRequestsInOrder_data() {
        QTest::addColumn<QByteArrayList>("requests"); // written in one go
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<bool>("closedAfter");

        QTest::newRow("three GETs")
            << QByteArrayList{get("/healthz"), get("/nothing"), get("/wizard/clockgen-CF_GPT.php")}
            << QList<int>{200, 404, 405} << false;
        QTest::newRow("a POST between two GETs")
            << QByteArrayList{get("/nothing"), post("piped"), get("/healthz")}
            << QList<int>{404, 200, 200} << false;
        QTest::newRow("three POSTs") << QByteArrayList{post("one"), post("two"), post("three")}
                                     << QList<int>{200, 200, 200} << false;
        QTest::newRow("the last one closes")
            << QByteArrayList{get("/healthz"), post("last"),
                              get("/nothing", "Connection: close\r\n")}
            << QList<int>{200, 200, 404} << true;
    }

    void answersPipelinedRequestsInOrder() {
        QFETCH(QByteArrayList, requests);
        QFETCH(QList<int>, statuses);
        QFETCH(bool, closedAfter);

        auto service = start({});
        QVERIFY(service);
        RawHttpClient client(m_port);
        QVERIFY(client.send(requests.join()));
        const auto answers = client.readAnswers(static_cast<int>(statuses.size()) + 1, 5s);
        QList<int> received;
        for (const auto& answer : answers) {
            received.append(answer.status);
        }
        QCOMPARE(received, statuses);
        // Each created countdown's page belongs to the POST that sits in that place.
        for (qsizetype i = 0; i < requests.size(); ++i) {
            if (!requests[i].startsWith("POST"))
                continue;
            const QByteArray name =
                requests[i].mid(requests[i].indexOf("name_form=") + 10).split('&').first();
            RawHttpClient reader(m_port);
            QVERIFY(reader.send(get(QUrl(QString::fromUtf8(answers[i].body)).path().toUtf8())));
            QVERIFY(reader.readAnswers(1, 5s).value(0).body.contains("<h1 id=\"name\">" + name +
                                                                     "</h1>"));
        }
        QCOMPARE(client.waitForClose(closedAfter ? 5s : 500ms), closedAfter);
    }

    // A request that two readers could take differently may hide a second one: the smuggled POST
    // in the body must never be stored. Answered at once, with the service's JSON error and the
    // connection closed: a body whose length could be read two ways, a head that the engine would
    // take in a way another reader might not, a transfer coding it cannot read. Malformed lengths
    // are refused by the engine itself, before the service sees the request.
    void refusesRequestsInDoubt_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("answeredByEngine"); // an HTML page the service cannot replace
        QTest::addColumn<bool>("keptOpen");
        QTest::addColumn<int>("stored");

        const QByteArray form = "name_form=front&date_form=2999-01-01&time_form=10%3A00";
        const QByteArray smuggled = post("smuggled");
        const QByteArray both = form + smuggled;
        const QByteArray formLength = QByteArray::number(form.size());
        const QByteArray bothLength = QByteArray::number(both.size());
        const QByteArray chunked =
            QByteArray::number(both.size(), 16) + "\r\n" + both + "\r\n0\r\n\r\n";

        QTest::newRow("two lengths, the shorter first")
            << postFramed("Content-Length: " + formLength + "\r\nContent-Length: " + bothLength +
                              "\r\n",
                          both)
            << 400 << false << false << 0;
        QTest::newRow("two lengths, the longer first")
            << postFramed("Content-Length: " + bothLength + "\r\nContent-Length: " + formLength +
                              "\r\n",
                          both)
            << 400 << false << false << 0;
        QTest::newRow("a length, then chunked")
            << postFramed("Content-Length: " + formLength + "\r\nTransfer-Encoding: chunked\r\n",
                          chunked)
            << 400 << false << false << 0;
        QTest::newRow("chunked, then a length")
            << postFramed("Transfer-Encoding: chunked\r\ncontent-length: " + bothLength + "\r\n",
                          chunked)
            << 400 << false << false << 0;
        for (const char* length : {"-5", "0x10", "5, 6", "99999999999999999999"}) {
            QTest::addRow("malformed length %s", length)
                << postFramed("Content-Length: " + QByteArray(length) + "\r\n", both)
                << (QByteArray(length).size() > 10 ? 413 : 400) << true << false << 0;
        }
        // The same length twice is no doubt: the control that shows what stored means here.
        QTest::newRow("the same length twice")
            << postFramed("Content-Length: " + bothLength + "\r\nContent-Length: " + bothLength +
                              "\r\n",
                          form + "&message_form=" + QByteArray(smuggled.size() - 14, 'x'))
            << 200 << false << true << 1;

        const QByteArray target = "POST /wizard/clockgen-CF_GPT.php ";
        const QByteArray fields = "Api-Key: " + QByteArray(key) +
                                  "\r\nContent-Type: application/x-www-form-urlencoded\r\n";
        const QByteArray headForm = "name_form=front&date_form=2999-01-01&time_form=10%3A00"
                                    "&message_form=m";
        const QByteArray headLength = QByteArray::number(headForm.size());
        const QByteArray headBothLength = QByteArray::number(headForm.size() + smuggled.size());
        const QByteArray host = "Host: 127.0.0.1\r\n";
        const auto request = [&](const QByteArray& version, const QByteArray& head,
                                 const QByteArray& body) {
            return target + version + "\r\n" + fields + head + "\r\n" + body;
        };

        QTest::newRow("space before the colon")
            << request("HTTP/1.1", host + "Content-Length : " + headBothLength + "\r\n",
                       headForm + smuggled)
            << 400 << false << false << 0;
        QTest::newRow("tab before the colon")
            << request("HTTP/1.1", host + "Content-Length\t: " + headBothLength + "\r\n",
                       headForm + smuggled)
            << 400 << false << false << 0;
        QTest::newRow("a zero length with a space, beside a real one")
            << request("HTTP/1.1",
                       host + "Content-Length : 0\r\nContent-Length: " + headLength + "\r\n",
                       headForm + smuggled)
            << 400 << false << false << 0;
        QTest::newRow("a folded line")
            << request("HTTP/1.1",
                       host + "X-A: 1\r\n Content-Length: " + headBothLength +
                           "\r\nContent-Length: " + headLength + "\r\n",
                       headForm + smuggled)
            << 400 << false << false << 0;
        QTest::newRow("a bare CR in a value")
            << request("HTTP/1.1", host + "X-A: a\rb\r\nContent-Length: " + headLength + "\r\n",
                       headForm)
            << 400 << false << false << 0;
        QTest::newRow("HTTP/1.1 without Host")
            << request("HTTP/1.1", "Content-Length: " + headLength + "\r\n", headForm) << 400
            << false << false << 0;
        QTest::newRow("two Host fields")
            << request("HTTP/1.1", host + host + "Content-Length: " + headLength + "\r\n", headForm)
            << 400 << false << false << 0;
        QTest::newRow("transfer coding gzip")
            << request("HTTP/1.1", host + "Transfer-Encoding: gzip\r\n", headForm + smuggled) << 501
            << false << false << 0;
        QTest::newRow("identity, then chunked")
            << request("HTTP/1.1", host + "Transfer-Encoding: identity, chunked\r\n",
                       headForm + smuggled)
            << 501 << false << false << 0;
        QTest::newRow("chunked twice")
            << request("HTTP/1.1",
                       host + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
                       headForm + smuggled)
            << 501 << false << false << 0;
        // The controls that show what stored means here.
        QTest::newRow("HTTP/1.0 without Host")
            << request("HTTP/1.0", "Content-Length: " + headLength + "\r\n", headForm) << 200
            << false << false << 1;
        QTest::newRow("chunked") << request("HTTP/1.1", host + "Transfer-Encoding: Chunked\r\n",
                                            QByteArray::number(headForm.size(), 16) + "\r\n" +
                                                headForm + "\r\n0\r\n\r\n")
                                 << 200 << false << true << 1;
    }

    void refusesRequestsInDoubt() {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(bool, answeredByEngine);
        QFETCH(bool, keptOpen);
        QFETCH(int, stored);

        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        const QString database = directory.filePath("countdowns.db");
        auto service = start({"--database", database});
        QVERIFY(service);
        RawHttpClient client(m_port);
        QVERIFY(client.send(request));
        const auto answers = client.readAnswers(1, 5s);
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers[0].status, status);
        if (!answeredByEngine && status != 200) {
            QCOMPARE(answers[0].header("Content-Type"),
                     QByteArray("application/json; charset=utf-8"));
            QVERIFY(answers[0].body.startsWith("{\"error\":\""));
            QCOMPARE(answers[0].header("Connection").toLower(), QByteArray("close"));
        }
        QCOMPARE(client.waitForClose(keptOpen ? 500ms : 5s), !keptOpen);

        QProcess& process = service->process();
        QCOMPARE(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(storedCountdowns(database), stored);
        // One access-log line for the request, with its method (or "-") and its status.
        const QByteArray log = service->errors();
        const QList<QByteArray> lines = log.trimmed().split('\n');
        QVERIFY2(lines.size() == 1, log.constData());
        const QRegularExpression line(QStringLiteral("^(POST|-) /wizard/clockgen-CF_GPT\\.php %1 "
                                                     "[0-9.]+ ms ([0-9a-f]{16}|-) (operator|-)$")
                                          .arg(status));
        QVERIFY2(line.match(QString::fromUtf8(lines[0])).hasMatch(), log.constData());
    }

    void refusesClientsOverTheLimit_data() {
        QTest::addColumn<QStringList>("limit");
        QTest::addColumn<bool>("heldMidRequest"); // else idle between requests
        // Loopback is trusted by default; naming another proxy makes 127.0.0.1 a plain client.
        QTest::newRow("per address")
            << QStringList{"--max-connections-per-address", "4", "--trusted-proxy", "127.0.0.2"}
            << false;
        // Idle connections would give way; these are all in the middle of a request.
        QTest::newRow("in all") << QStringList{"--max-connections", "4"} << true;
    }

    void refusesClientsOverTheLimit() {
        QFETCH(QStringList, limit);
        QFETCH(bool, heldMidRequest);

        auto service = start(limit);
        QVERIFY(service);
        Clients held;
        for (int i = 0; i < 4; ++i) {
            auto& client = held.emplace_back(std::make_unique<RawHttpClient>(m_port));
            QVERIFY(client->send(heldMidRequest ? headersBegun : get("/healthz")));
            if (!heldMidRequest) {
                QCOMPARE(client->readAnswers(1, 5s).value(0).status, 200);
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(serverReadEverything(m_port), 10000);

        RawHttpClient extra(m_port);
        QVERIFY(extra.send(get("/healthz")));
        const auto refused = extra.readAnswers(1, 5s);
        QCOMPARE(refused.size(), 1);
        QCOMPARE(refused[0].status, 503);
        QCOMPARE(refused[0].header("Connection").toLower(), QByteArray("close"));
        // The health check's own JSON, with the refusal's error: the service is there, but busy.
        QVERIFY2(
            refused[0].body.startsWith("{\"service\":\"nortavel-service\",\"version\":\"") &&
                refused[0].body.contains(",\"error\":\"The service is busy; try again later\"}"),
            refused[0].body.constData());
        QCOMPARE(refused[0].header("Retry-After"), QByteArray("1"));
        QVERIFY(extra.waitForClose(5s));

        // The held connections are still served, and a freed place goes to the next client.
        QVERIFY(held[0]->send(heldMidRequest ? QByteArray("\r\n") : get("/healthz")));
        QCOMPARE(held[0]->readAnswers(1, 5s).value(0).status, 200);
        held.pop_back();
        QVERIFY(answersHealthCheckWithin(5s));
    }

private:
    std::unique_ptr<ServiceProcess> start(const QStringList& arguments) {
        auto service = std::make_unique<ServiceProcess>(NORTAVEL_SERVICE_EXECUTABLE, arguments,
                                                        ServiceProcess::environmentWithKey(key));
        if (service->baseUrl().isEmpty()) {
            qWarning("%s", service->errors().constData());
            return nullptr;
        }
        m_port = QUrl(service->baseUrl()).port();
        return service;
    }

    // The service notices a closed connection a moment later: ask again until it does.
    bool answersHealthCheckWithin(std::chrono::milliseconds timeout) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeout.count()) {
            RawHttpClient client(m_port);
            if (client.send(get("/healthz")) && client.readAnswers(1, 1s).value(0).status == 200)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    int m_port = 0;
};

QTEST_GUILESS_MAIN(ServiceClientsTest)
#include "tst_service_clients.moc"
