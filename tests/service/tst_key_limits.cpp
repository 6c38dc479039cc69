/*
 * Runs a countdown server over HTTP on the loopback address and checks how many countdowns a
 * minute it lets one API key create. Each row starts a new server on a thread of its own over an
 * emptied store, puts user keys straight into that store, posts the same form repeatedly and
 * compares the answers. Time stands still unless the test moves the counter behind the server's
 * clock, so the waits are exact and take no real time. The server has to be stopped and its thread
 * joined before the store is released.
 */
#include "core/random_token.h"
#include "core/service_metrics.h"
#include "http/countdown_server.h"
#include "store/countdown_store.h"
#include "store/key_store.h"
#include "temporary_postgres.h"

#include <httplib.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

constexpr const char* operatorKey = "operator-limit-key";
constexpr int defaultRate = 3; // a minute
const std::string form = "name_form=n&date_form=2999-01-01&time_form=10%3A00&message_form=m";

// What one post brought back. The status stays 0 when no response arrived, so it matches neither
// 200 nor 429.
struct Answer {
    int status = 0;
    QByteArray retryAfter;
    QString error;
};

// Reads the counter out of the metrics text. The metrics are one instance for the whole process,
// so the count carries over from row to row and callers compare differences. Without a matching
// line the capture is empty and the result is 0.
qulonglong limitedRequests() {
    const QRegularExpression counted("^nortavel_http_refused_total\\{reason=\"limited\"\\} (\\d+)$",
                                     QRegularExpression::MultilineOption);
    return counted
        .match(QString::fromStdString(service::ServiceMetrics::instance().prometheusText()))
        .captured(1)
        .toULongLong();
}

} // namespace

// The token bucket of each user's key, in a service of the test's own whose clock the test
// moves: a burst past the rate gets 429 with Retry-After, the refill serves again, a long pause
// refills no more than a minute's worth, and the operator's key is never limited.
class KeyLimitsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        m_postgres = std::make_unique<TemporaryPostgres>();
        QVERIFY2(!m_postgres->uri().isEmpty(), qPrintable(m_postgres->error()));
    }

    void limitsEachKey_data() {
        QTest::addColumn<bool>("postgres");
        QTest::addColumn<int>("ownRate"); // the key's --per-minute; 0: the service's --key-rate
        QTest::addColumn<int>("retryAfter");

        // The expected wait is 60 / rate seconds: 20 at the service's 3 a minute, 30 at 2 and 10
        // at 6.
        for (const bool postgres : {false, true}) {
            const char* store = postgres ? "PostgreSQL" : "SQLite";
            QTest::addRow("%s, the service's rate", store) << postgres << 0 << 20;
            QTest::addRow("%s, the key's own rate", store) << postgres << 2 << 30;
            QTest::addRow("%s, a key's rate above the service's", store) << postgres << 6 << 10;
        }
    }

    void limitsEachKey() {
        QFETCH(bool, postgres);
        QFETCH(int, ownRate);
        QFETCH(int, retryAfter);
        startService(postgres);
        const QByteArray key = addedKey("alice", ownRate);
        const int rate = ownRate > 0 ? ownRate : defaultRate;
        const qulonglong limitedBefore = limitedRequests();

        // A minute's worth at once, then none.
        for (int i = 0; i < rate; ++i) {
            QCOMPARE(post(key).status, 200);
        }
        // True only if the status, the header and the message all agree on the wait.
        const auto refused = [this, &key](int seconds) {
            const Answer answer = post(key);
            return answer.status == 429 && answer.retryAfter == QByteArray::number(seconds) &&
                   answer.error == QString("Too many countdowns with this API key; try again in "
                                           "%1 %2")
                                       .arg(seconds)
                                       .arg(seconds == 1 ? "second" : "seconds");
        };
        QVERIFY(refused(retryAfter));
        // Refilled evenly: one countdown every 60 / rate seconds, past the keys' cache time too.
        advance(retryAfter - 1);
        // The refusal before this one neither restarted the wait nor took anything from the
        // bucket. At 3 a minute: refused at 0 s and at 19 s, served at 20 s.
        QVERIFY(refused(1));
        advance(1);
        QCOMPARE(post(key).status, 200);
        QVERIFY(refused(retryAfter));
        // The three refusals: after the burst, one second before the refill, and right after the
        // refilled countdown was spent.
        QCOMPARE(limitedRequests(), limitedBefore + 3);

        // Another key has a bucket of its own.
        const QByteArray other = addedKey("bob", ownRate);
        QCOMPARE(post(other).status, 200);

        // An hour's pause fills the bucket to a minute's worth, no more.
        advance(3600);
        // At 3 a minute an hour would earn 180 countdowns, yet the fourth in a row is refused.
        for (int i = 0; i < rate; ++i) {
            QCOMPARE(post(key).status, 200);
        }
        QVERIFY(refused(retryAfter));
        stopService();
    }

    void neverLimitsTheOperatorsKey() {
        startService(false);
        // The clock does not move here, so a limit of 3 would already refuse the fourth of these
        // 30 posts.
        for (int i = 0; i < 10 * defaultRate; ++i) {
            QCOMPARE(post(operatorKey).status, 200);
        }
        stopService();
    }

    // Qt Test calls this after each row, also when a failed check has left the test early, so the
    // thread is still joined. After a normal end there is no server left and it does nothing.
    void cleanup() { stopService(); }

private:
    void startService(bool postgres) {
        // The rows share one PostgreSQL server, so the tables of an earlier row are dropped before
        // the store is opened.
        if (postgres) {
            m_postgres->query("DROP TABLE IF EXISTS countdowns, schema_version, started, api_keys");
        }
        m_store = service::openCountdownStore(postgres ? m_postgres->uri().toStdString() : "");
        service::ServerSettings settings;
        settings.apiKey = operatorKey;
        settings.threads = 2;
        settings.keyRatePerMinute = defaultRate;
        settings.accessLog = [](std::string_view) {};
        // Midnight UTC of 15 June 2030 plus the seconds added so far. They are not set back
        // between rows; the checks depend only on differences.
        settings.now = [this] {
            return std::chrono::system_clock::time_point(
                       std::chrono::sys_days(std::chrono::year{2030} / 6 / 15)) +
                   std::chrono::seconds(m_elapsed.load());
        };
        m_server = std::make_unique<service::CountdownServer>(settings, *m_store);
        // Port 0 lets the system choose a free port. It is bound before the thread starts, so
        // m_port is set before a post needs it.
        m_port = m_server->bind("127.0.0.1", 0);
        m_thread = std::thread([this] { m_server->run(); });
    }

    void stopService() {
        // The order matters: stop makes run return, join waits for that, and only then may the
        // server go, followed by the store it works on.
        if (m_server) {
            m_server->stop();
            m_thread.join();
            m_server.reset();
            m_store.reset();
        }
    }

    // Needs a started service, since it writes to m_store directly. The store is given the key's
    // hash, while the plain key goes back to the caller for the Api-Key header.
    QByteArray addedKey(const std::string& name, int perMinute) {
        const std::string key = std::string(service::userKeyPrefix) +
                                service::randomUrlSafeToken(service::userKeyBytes);
        service::StoredKey stored;
        stored.name = name;
        stored.created = "2030-06-15T00:00:00Z";
        stored.perMinute = perMinute;
        m_store->keys()->add(stored, service::keyHash(key));
        return QByteArray::fromStdString(key);
    }

    void advance(int seconds) { m_elapsed += seconds; }

    Answer post(const QByteArray& key) {
        httplib::Client client("127.0.0.1", m_port);
        const auto answer =
            client.Post("/wizard/clockgen-CF_GPT.php", {{"Api-Key", key.toStdString()}}, form,
                        "application/x-www-form-urlencoded");
        if (!answer) {
            return {};
        }
        return {answer->status, QByteArray::fromStdString(answer->get_header_value("Retry-After")),
                QJsonDocument::fromJson(QByteArray::fromStdString(answer->body))
                    .object()
                    .value("error")
                    .toString()};
    }

    std::unique_ptr<TemporaryPostgres> m_postgres;
    // Atomic because the server may read the clock on its own threads while the test moves it.
    std::atomic<long long> m_elapsed = 0;
    std::unique_ptr<service::CountdownStore> m_store;
    std::unique_ptr<service::CountdownServer> m_server;
    std::thread m_thread;
    int m_port = 0;
};

QTEST_GUILESS_MAIN(KeyLimitsTest)
#include "tst_key_limits.moc"
