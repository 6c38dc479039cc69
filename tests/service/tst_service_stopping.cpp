/*
 * Runs a CountdownServer inside the test process and watches how it stops and how its probes
 * answer. RunningServer binds a port, runs the server on its own thread and raises a flag when
 * run() returns; the tests talk to it over raw connections and poll that flag and the listener.
 * HeldStore sits between server and real store to keep a countdown uncommitted for as long as a
 * test needs. Stores are declared before the servers that use them, so that a server's thread has
 * been joined before its store goes.
 */
#include "http/countdown_server.h"
#include "raw_http_client.h"
#include "store/countdown_store.h"
#include "temporary_postgres.h"

#include <QElapsedTimer>
#include <QtTest>

#include <signal.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr const char* apiKey = "stopping-test-key";

QByteArray get(const QByteArray& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

QByteArray post(const QByteArray& name) {
    return countdownPost(name, apiKey);
}

// A store whose commits can be held back: a countdown handed to it then waits until release().
class HeldStore : public service::CountdownStore {
public:
    // Keeps a reference only: the wrapped store must outlive this one, whose destructor may still
    // add to it.
    explicit HeldStore(service::CountdownStore& store)
        : m_store(store) {}
    // Countdowns still held are passed on rather than dropped, so their callbacks are not lost
    // when a test returns early.
    ~HeldStore() override { release(); }

    void holdCommits() {
        const std::lock_guard lock(m_mutex);
        m_holding = true;
    }
    int held() {
        const std::lock_guard lock(m_mutex);
        return static_cast<int>(m_held.size());
    }
    void release() {
        std::vector<std::pair<service::Countdown, Added>> held;
        {
            const std::lock_guard lock(m_mutex);
            m_holding = false;
            // The swap empties the list under the lock, so a second release(), such as the
            // destructor's, hands nothing over twice. The adding is done after unlocking, so
            // neither the real store nor a callback it runs meets this mutex locked.
            held.swap(m_held);
        }
        for (auto& [countdown, done] : held) {
            m_store.add(std::move(countdown), std::move(done));
        }
    }

    void add(service::Countdown countdown, Added done) override {
        {
            // Flag and list are checked and changed under one lock: a countdown is either in the
            // list before release() takes it or goes straight to the store, and none is left
            // behind.
            const std::lock_guard lock(m_mutex);
            if (m_holding) {
                m_held.emplace_back(std::move(countdown), std::move(done));
                return;
            }
        }
        m_store.add(std::move(countdown), std::move(done));
    }
    bool reachable() override { return m_store.reachable(); }
    std::optional<service::Countdown> find(std::string_view id) override {
        return m_store.find(id);
    }

private:
    service::CountdownStore& m_store;
    std::mutex m_mutex;
    bool m_holding = false;
    std::vector<std::pair<service::Countdown, Added>> m_held;
};

// A CountdownServer on a free port of 127.0.0.1, run by a thread of its own.
class RunningServer {
public:
    RunningServer(service::CountdownStore& store, int stopDelaySeconds, int stopTimeoutSeconds) {
        service::ServerSettings settings;
        settings.apiKey = apiKey;
        settings.threads = 4;
        settings.stopDelaySeconds = stopDelaySeconds;
        settings.stopTimeoutSeconds = stopTimeoutSeconds;
        settings.accessLog = [](std::string_view) {};
        m_server = std::make_unique<service::CountdownServer>(settings, store);
        // Port 0 lets the system choose a free one. Binding before the thread starts means that
        // port() is valid as soon as the constructor ends, and it does not change afterwards.
        m_port = m_server->bind("127.0.0.1", 0);
        m_thread = std::thread([this] {
            m_server->run();
            // Set only after run() has returned, so returned() tells a finished stop from one
            // still under way.
            m_returned = true;
        });
    }
    // Stops the server even when a failed check left the test early; after a test's own stop()
    // this is a second call. The join must come before the members go, since destroying a joinable
    // std::thread ends the process.
    ~RunningServer() {
        m_server->stop();
        m_thread.join();
    }

    int port() const { return m_port; }
    void stop() { m_server->stop(); }
    bool returned() const { return m_returned; }
    // Whether a new connection is refused: the server no longer listens.
    bool refusesConnections() const { return RawHttpClient(m_port).connectError() != 0; }

private:
    std::unique_ptr<service::CountdownServer> m_server;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_returned = false;
};

struct Probe {
    RawHttpClient::Answer answer;
    qint64 ms = 0;
};

Probe probe(int port, const QByteArray& path) {
    QElapsedTimer timer;
    // Started before the connection is made, so the time covers connecting as well as the answer.
    timer.start();
    RawHttpClient client(port);
    client.send(get(path));
    // Without an answer within 10 s, value(0) gives a default Answer instead of reading past the
    // end of an empty list.
    Probe probe{client.readAnswers(1, 10s).value(0), 0};
    probe.ms = timer.elapsed();
    return probe;
}

bool isHealthJson(const RawHttpClient::Answer& answer) {
    // Compared only up to the opening quote of the version, so the check holds for whatever
    // version is built.
    return answer.body.startsWith("{\"service\":\"nortavel-service\",\"version\":\"");
}

} // namespace

// The server once told to stop, and its probes: /readyz fails at once, the server serves on for
// the stop delay, then refuses new connections, answers what it has and returns within the stop
// timeout; the probes answer at once whatever the store does.
class ServiceStoppingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so no row sees the
    // countdowns of another.
    void init() { m_store = service::openCountdownStore(""); }

    void servesOnThroughTheStopDelay() {
        RunningServer server(*m_store, 3, 10);
        // Opened and used before the stop, to show later that an established connection outlasts
        // the start of the delay.
        RawHttpClient keptAlive(server.port());
        QVERIFY(keptAlive.send(get("/readyz")));
        QCOMPARE(keptAlive.readAnswers(1, 5s).value(0).status, 200);

        QElapsedTimer stopping;
        stopping.start();
        server.stop();
        // From here to the returned() check everything has to fit into the 3 s delay, or the
        // listener may already be closed.
        const Probe ready = probe(server.port(), "/readyz");
        QCOMPARE(ready.answer.status, 503);
        QCOMPARE(ready.answer.header("Retry-After"), QByteArray("5"));
        QVERIFY(isHealthJson(ready.answer));
        QCOMPARE(probe(server.port(), "/livez").answer.status, 200);
        QCOMPARE(probe(server.port(), "/healthz").answer.status, 200);
        // New connections and kept-alive ones alike are still served, and kept alive.
        RawHttpClient newcomer(server.port());
        QVERIFY(newcomer.send(post("during-the-delay")));
        const auto created = newcomer.readAnswers(1, 5s);
        QCOMPARE(created.value(0).status, 200);
        QVERIFY(created.value(0).header("Connection").toLower() != "close");
        QVERIFY(keptAlive.send(get("/livez")));
        QCOMPARE(keptAlive.readAnswers(1, 5s).value(0).status, 200);
        QVERIFY(!server.returned());

        QTRY_VERIFY_WITH_TIMEOUT(server.refusesConnections(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(server.returned(), 60000);
        qInfo("run() returned %lld ms after stop(), with a stop delay of 3 s", stopping.elapsed());
        QVERIFY(keptAlive.waitForClose(5s));
    }

    // A request whose first line came in before the listener closed is answered, and its
    // connection closed after the answer.
    void answersRequestsBegunBeforeTheListenerCloses() {
        // With no stop delay the listener closes straight after stop(), which leaves the half-sent
        // request as the only work.
        RunningServer server(*m_store, 0, 10);
        RawHttpClient begun(server.port());
        const QByteArray request = post("begun");
        // The first part ends just before the blank line and the second begins with it, so the
        // headers are still incomplete at the stop and the two parts join up to the exact request.
        const qsizetype headEnd = request.indexOf("\r\n\r\n");
        QVERIFY(begun.send(request.left(headEnd)));
        // Without this wait the stop could come while the bytes are still on their way, before the
        // server has begun the request.
        QTRY_VERIFY_WITH_TIMEOUT(serverReadEverything(server.port()), 10000);

        server.stop();
        QTRY_VERIFY_WITH_TIMEOUT(server.refusesConnections(), 10000);
        // The listener is gone but run() is not done: the unfinished request keeps it going.
        QVERIFY(!server.returned());
        QVERIFY(begun.send(request.mid(headEnd)));
        const auto answers = begun.readAnswers(1, 5s);
        QCOMPARE(answers.value(0).status, 200);
        QCOMPARE(answers.value(0).header("Connection").toLower(), QByteArray("close"));
        QVERIFY(begun.waitForClose(5s));
        QTRY_VERIFY_WITH_TIMEOUT(server.returned(), 10000);
    }

    // Whatever a connection holds, run() returns by the stop timeout, without aborting; an idle
    // connection is closed after a short grace.
    void endsEveryConnectionByTheDeadline_data() {
        QTest::addColumn<QByteArray>("held"); // "post": a countdown that the store never commits
        QTest::addColumn<int>("stopTimeout");
        QTest::addColumn<int>("atLeastMs"); // from stop() to the return of run()
        QTest::addColumn<int>("atMostMs");

        // The timeout is 30 s but the limit 5 s, so this row fails if an idle connection is kept
        // until the timeout. The next two have a timeout of 2 s and must last at least 2000 ms,
        // which shows that the server waits for unfinished work before giving up.
        QTest::newRow("idle after an answer") << get("/livez") << 30 << 0 << 5000;
        QTest::newRow("a request never finished")
            << QByteArray("GET /livez HTTP/1.1\r\nHost: 127.0.0.1\r\n") << 2 << 2000 << 5000;
        QTest::newRow("a countdown the store does not commit")
            << QByteArray("post") << 2 << 2000 << 5000;
    }

    void endsEveryConnectionByTheDeadline() {
        QFETCH(QByteArray, held);
        QFETCH(int, stopTimeout);
        QFETCH(int, atLeastMs);
        QFETCH(int, atMostMs);

        HeldStore store(*m_store);
        // An optional lets the test destroy the server before the store releases its commit; it is
        // built in place because a RunningServer can be neither copied nor moved.
        std::optional<RunningServer> server(std::in_place, store, 0, stopTimeout);
        RawHttpClient client(server->port());
        if (held == "post") {
            store.holdCommits();
            QVERIFY(client.send(post("never-committed")));
            // Once the store holds the countdown, the request has been read in full and waits on
            // the commit alone.
            QTRY_COMPARE_WITH_TIMEOUT(store.held(), 1, 10000);
        } else {
            QVERIFY(client.send(held));
            // Only a request that ends in a blank line is complete and gets an answer; the
            // unfinished one would wait here in vain.
            if (held.endsWith("\r\n\r\n")) {
                QCOMPARE(client.readAnswers(1, 5s).value(0).status, 200);
            }
            QTRY_VERIFY_WITH_TIMEOUT(serverReadEverything(server->port()), 10000);
        }

        QElapsedTimer stopping;
        stopping.start();
        server->stop();
        // Polls for up to ten times the limit, 50 s for 5000 ms, so that a late return is still
        // measured and reported by the check below.
        QTRY_VERIFY_WITH_TIMEOUT(server->returned(), 10 * atMostMs);
        const qint64 ms = stopping.elapsed();
        qInfo("run() returned %lld ms after stop()", ms);
        QVERIFY2(ms >= atLeastMs && ms <= atMostMs, qPrintable(QString::number(ms)));
        QVERIFY(client.waitForClose(5s));
        QVERIFY(client.readAnswers(1, 0ms).isEmpty());
        // A commit that comes once the engine is gone finds nothing to resume.
        server.reset();
        store.release();
    }

    // /readyz and /healthz follow the store without waiting on it; /livez stays 200.
    void probesFollowThePostgresServer_data() {
        QTest::addColumn<int>("fault"); // the signal that stops the server; 0: shut down

        QTest::newRow("server stopped (SIGSTOP)") << int(SIGSTOP);
        QTest::newRow("server shut down") << 0;
    }

    void probesFollowThePostgresServer() {
        QFETCH(int, fault);

        TemporaryPostgres postgres;
        QVERIFY2(!postgres.uri().isEmpty(), qPrintable(postgres.error()));
        const auto store = service::openCountdownStore(
            postgres.uri().toStdString(),
            {std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)});
        // Runs after the inner block has ended the service but before the store and the PostgreSQL
        // server are destroyed, so a server suspended by SIGSTOP is awake again for its own
        // shutdown.
        const auto resumeServer = qScopeGuard([&] { postgres.signalServer(SIGCONT); });
        {
            RunningServer server(*store, 0, 10);
            for (const QByteArray path : {"/livez", "/readyz", "/healthz"}) {
                QCOMPARE(probe(server.port(), path).answer.status, 200);
            }

            QElapsedTimer faulty;
            // A suspended server keeps its connections open and says nothing, while one shut down
            // closes them: the store has to notice both silence and loss.
            if (fault) {
                postgres.signalServer(fault);
            } else {
                QVERIFY(postgres.stop());
            }
            faulty.start();
            qint64 slowest = 0;
            // Each poll goes through here, so the slowest time also covers the probes made while
            // the failure was not yet noticed.
            const auto ready = [&] {
                const Probe ready = probe(server.port(), "/readyz");
                slowest = std::max(slowest, ready.ms);
                return ready.answer;
            };
            QTRY_COMPARE_WITH_TIMEOUT(ready().status, 503, 60000);
            qInfo("/readyz turned 503 %lld ms after the fault", faulty.elapsed());
            // Asked once more after the first 503, to see that the failure lasts and to look at
            // its header and body.
            const RawHttpClient::Answer failing = ready();
            QCOMPARE(failing.status, 503);
            QCOMPARE(failing.header("Retry-After"), QByteArray("5"));
            QVERIFY(isHealthJson(failing));
            const Probe health = probe(server.port(), "/healthz");
            QCOMPARE(health.answer.status, 503);
            const Probe live = probe(server.port(), "/livez");
            QCOMPARE(live.answer.status, 200);
            slowest = std::max({slowest, health.ms, live.ms});
            qInfo("the slowest probe took %lld ms", slowest);
            // The store was opened with limits of 1000 ms, so a probe that sat through one of them
            // would fail here.
            QVERIFY2(slowest < 1000, qPrintable(QString::number(slowest)));

            // Only the row that shut the server down starts it again; the suspended one is left to
            // the guard above.
            if (!fault) {
                QVERIFY(postgres.start());
                faulty.start();
                QTRY_COMPARE_WITH_TIMEOUT(ready().status, 200, 30000);
                qInfo("/readyz turned 200 %lld ms after the server started", faulty.elapsed());
            }
        }
    }

private:
    std::unique_ptr<service::CountdownStore> m_store;
};

QTEST_GUILESS_MAIN(ServiceStoppingTest)
#include "tst_service_stopping.moc"
