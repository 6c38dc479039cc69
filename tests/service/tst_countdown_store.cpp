#include "store/countdown_id.h"
#include "store/countdown_store.h"
#include "store/sqlite_store.h"
#include "store_support.h"
#include "temporary_postgres.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

namespace {

service::Countdown countdown(std::string name, std::string message = "See you!") {
    return *service::countdownFromTexts(std::move(name), "2030-12-31", "11:30 PM",
                                        std::move(message));
}

void compareCountdowns(const service::Countdown& actual, const service::Countdown& expected) {
    QCOMPARE(QByteArray::fromStdString(actual.name), QByteArray::fromStdString(expected.name));
    QCOMPARE(QByteArray::fromStdString(actual.message),
             QByteArray::fromStdString(expected.message));
    QCOMPARE(QByteArray::fromStdString(actual.dateText),
             QByteArray::fromStdString(expected.dateText));
    QCOMPARE(QByteArray::fromStdString(actual.timeText),
             QByteArray::fromStdString(expected.timeText));
}

const QStringList allStores{"SQLite in memory", "SQLite file", "PostgreSQL"};

} // namespace

// Every store behind the same interface: SQLite in memory and in a file, and PostgreSQL on a
// server of the test's own.
class CountdownStoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_directory.isValid());
        m_postgres = std::make_unique<TemporaryPostgres>();
        QVERIFY2(!m_postgres->uri().isEmpty(), qPrintable(m_postgres->error()));
    }

    void findsWhatItStored_data() {
        QTest::addColumn<QString>("store");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("message");

        for (const QString& store : allStores) {
            const auto row = [&store](const char* name, const QByteArray& text,
                                      const QByteArray& message) {
                QTest::newRow(qPrintable(store + ": " + name)) << store << text << message;
            };
            row("plain", "New Year party", "See you!");
            row("empty texts", "", "");
            row("SQL in the text", "x'); DROP TABLE countdowns; --", "\" OR 1=1 --");
            row("non-ASCII and a zero byte",
                "Gr\xC3\xBC\xC3\x9F"
                "e \xF0\x9F\x8E\x89",
                QByteArray("a\0b", 3));
        }
    }

    // The time, the batch's random part, then 96 random bits of the id's own.
    void makesIdsThatSitTogetherButCountNothing() {
        using namespace std::chrono;
        const system_clock::time_point at{seconds(0x6b350fab)};
        const service::CountdownIdBatch batch(at), other(at);
        const std::string first = batch.next(), second = batch.next(), elsewhere = other.next();
        for (const std::string& id : {first, second, elsewhere}) {
            QVERIFY2(QRegularExpression("^6b350fab[0-9a-f]{32}$")
                         .match(QString::fromStdString(id))
                         .hasMatch(),
                     id.c_str());
        }
        QCOMPARE(first.substr(0, 16), second.substr(0, 16));
        QVERIFY(first.substr(16) != second.substr(16));
        QVERIFY(first.substr(8, 8) != elsewhere.substr(8, 8));
    }

    void findsWhatItStored() {
        QFETCH(QString, store);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, message);

        const auto opened = open(store);
        const service::Countdown stored = countdown(name.toStdString(), message.toStdString());
        const std::string id = addAndWait(*opened, stored);
        const std::string other = addAndWait(*opened, countdown("other"));

        QCOMPARE(id.size(), 40u);
        QVERIFY(id != other);
        const auto found = opened->find(id);
        QVERIFY(found);
        compareCountdowns(*found, stored);
        QVERIFY(!opened->find("00000000000000000000000000000000"));
        QVERIFY(!opened->find("' OR ''='"));
    }

    void keepsCountdownsWhenOpenedAgain_data() {
        QTest::addColumn<QString>("store");
        QTest::newRow("SQLite file") << "SQLite file";
        QTest::newRow("PostgreSQL") << "PostgreSQL";
    }

    void keepsCountdownsWhenOpenedAgain() {
        QFETCH(QString, store);
        const service::Countdown stored = countdown("kept");
        std::string id;
        {
            const auto first = open(store);
            id = addAndWait(*first, stored);
        }
        const auto reopened = open(store);
        const auto found = reopened->find(id);
        QVERIFY(found);
        compareCountdowns(*found, stored);
    }

    // Many writers at once: every countdown is committed, each under an id of its own, and every
    // writer hears of its own countdown.
    void storesFromManyWritersAtOnce_data() {
        QTest::addColumn<QString>("store");
        for (const QString& store : allStores) {
            QTest::newRow(qPrintable(store)) << store;
        }
    }

    void storesFromManyWritersAtOnce() {
        QFETCH(QString, store);
        const auto opened = open(store);
        constexpr int writerCount = 8;
        constexpr int perWriter = 300;
        std::vector<std::vector<std::optional<std::string>>> ids(
            writerCount, std::vector<std::optional<std::string>>(perWriter));
        std::atomic<int> answered = 0;
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        {
            std::vector<std::jthread> writers;
            for (int w = 0; w < writerCount; ++w) {
                writers.emplace_back([&, w] {
                    // Without waiting for each other: the commits take them in batches.
                    for (int n = 0; n < perWriter; ++n) {
                        opened->add(countdown(std::to_string(w) + "-" + std::to_string(n)),
                                    [&, w, n](service::AddResult result) {
                                        ids[w][n] = std::move(result.id);
                                        ++answered;
                                    });
                    }
                });
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(answered.load(), writerCount * perWriter, 60000);
        const qint64 after = QDateTime::currentSecsSinceEpoch();

        std::set<std::string> distinct;
        std::set<QString> batches;
        for (int w = 0; w < writerCount; ++w) {
            for (int n = 0; n < perWriter; ++n) {
                QVERIFY(ids[w][n]);
                // 40 hex digits, the first 8 the time it was stored, in seconds, the next 8 its
                // batch's.
                const QString id = QString::fromStdString(*ids[w][n]);
                QVERIFY2(QRegularExpression("^[0-9a-f]{40}$").match(id).hasMatch(), qPrintable(id));
                batches.insert(id.left(16));
                const qint64 made = id.left(8).toLongLong(nullptr, 16);
                QVERIFY2(made >= before && made <= after, qPrintable(id));
                const auto found = opened->find(*ids[w][n]);
                QVERIFY(found);
                QCOMPARE(QString::fromStdString(found->name),
                         QStringLiteral("%1-%2").arg(w).arg(n));
                distinct.insert(*ids[w][n]);
            }
        }
        QCOMPARE(distinct.size(), std::size_t{writerCount * perWriter});
        // Writes that arrive together are committed together, under one batch's prefix.
        QVERIFY2(batches.size() < distinct.size() / 2, qPrintable(QString::number(batches.size())));
    }

    void refusesAStoreItCannotOpen_data() {
        QTest::addColumn<QString>("location");
        QTest::newRow("SQLite file in a missing folder") << "/nonexistent/dir/countdowns.db";
        QTest::newRow("PostgreSQL URI libpq cannot parse")
            << "postgresql://nortavel@/postgres?host=/nonexistent&no_such_setting=1";
    }

    void refusesAStoreItCannotOpen() {
        QFETCH(QString, location);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 service::openCountdownStore(location.toStdString()));
    }

    // Opened before its server runs, the store waits for it: each call fails as unavailable.
    void failsCallsAsUnavailableWhilePostgresIsNotThere() {
        const auto store =
            service::openCountdownStore("postgresql://nortavel@/postgres?host=/nonexistent");
        QVERIFY(!store->reachable());
        const auto faultOf = [](const auto& call) {
            try {
                call();
            } catch (const service::StoreError& error) {
                return error.fault();
            }
            return service::StoreFault::none;
        };
        QCOMPARE(faultOf([&] {
                     addAndWait(*store,
                                *service::countdownFromTexts("n", "2999-01-01", "10:00", "m"));
                 }),
                 service::StoreFault::unavailable);
        QCOMPARE(faultOf([&] { store->find("0123456789abcdef0123456789abcdef"); }),
                 service::StoreFault::unavailable);
    }

    // Checkpoints keep up with the writes, so the WAL never grows far past its limit.
    void keepsTheWalBounded() {
        const QString path = m_directory.filePath("bounded.db");
        service::SqliteStore::Tuning tuning;
        tuning.checkpointPages = 50;
        tuning.walLimitPages = 200;
        service::SqliteStore store(path.toStdString(), tuning);
        const std::string message(2000, 'm');
        // Looked at once each commit is answered: a later start-over of the WAL may cut the file
        // back to its limit, which would hide a peak from a look once a round.
        const std::string wal = (path + "-wal").toStdString();
        std::atomic<std::uintmax_t> largestWal = 0;
        const auto lookAtWal = [&wal, &largestWal] {
            std::error_code error;
            const std::uintmax_t size = std::filesystem::file_size(wal, error);
            std::uintmax_t largest = largestWal;
            while (!error && size > largest && !largestWal.compare_exchange_weak(largest, size)) {
            }
        };
        for (int round = 0; round < 40; ++round) {
            std::atomic<int> answered = 0;
            for (int n = 0; n < 100; ++n) {
                store.add(countdown("n", message), [&answered, &lookAtWal](auto) {
                    lookAtWal();
                    ++answered;
                });
            }
            QTRY_COMPARE_WITH_TIMEOUT(answered.load(), 100, 60000);
        }
        // 8 MB went through the WAL; unbounded, it would hold all of it. A frame holds a 4 KB page,
        // and one commit (up to 100 countdowns) may pass the limit before the writer checks it.
        // A countdown of 2 KB is more than a page of the table keeps of a row: it writes its
        // overflow page and its leaf, and its splits write leaves and inner pages, which hold up
        // to 1 KB of a row each. Measured, a commit of 100 such rows writes about 310 frames, one
        // of 50 about 185: at most 4 a countdown.
        QVERIFY2(largestWal > 0, "the database is not in WAL mode");
        QVERIFY2(largestWal <= (200 + 4 * 100) * (4096 + 24) + 32,
                 qPrintable(QString::number(largestWal.load())));
    }

private:
    std::unique_ptr<service::CountdownStore> open(const QString& store) {
        if (store == "SQLite in memory") {
            return service::openCountdownStore("");
        }
        if (store == "SQLite file") {
            return service::openCountdownStore(m_directory.filePath("countdowns.db").toStdString());
        }
        return service::openCountdownStore(m_postgres->uri().toStdString());
    }

    QTemporaryDir m_directory;
    std::unique_ptr<TemporaryPostgres> m_postgres;
};

QTEST_GUILESS_MAIN(CountdownStoreTest)
#include "tst_countdown_store.moc"
