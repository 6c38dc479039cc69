#include "countdown_store.h"

#include <QTemporaryDir>
#include <QtTest>

#include <set>
#include <thread>

namespace {

service::Countdown countdown(std::string name, std::string message = "See you!") {
    return service::makeCountdown(std::move(name), "2030-12-31", "11:30 PM", std::move(message));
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

} // namespace

class CountdownStoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void findsWhatItStored_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("message");

        QTest::newRow("plain") << QByteArray("New Year party") << QByteArray("See you!");
        QTest::newRow("empty texts") << QByteArray("") << QByteArray("");
        QTest::newRow("SQL in the text")
            << QByteArray("x'); DROP TABLE countdowns; --") << QByteArray("\" OR 1=1 --");
        QTest::newRow("non-ASCII and a zero byte") << QByteArray("Gr\xC3\xBC\xC3\x9F"
                                                                 "e \xF0\x9F\x8E\x89")
                                                   << QByteArray("a\0b", 3);
    }

    void findsWhatItStored() {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, message);

        service::CountdownStore store("");
        const service::Countdown stored = countdown(name.toStdString(), message.toStdString());
        const std::string id = store.add(stored);
        const std::string other = store.add(countdown("other"));

        QCOMPARE(id.size(), 32u);
        QVERIFY(id != other);
        const auto found = store.find(id);
        QVERIFY(found);
        compareCountdowns(*found, stored);
        QVERIFY(!store.find("00000000000000000000000000000000"));
    }

    void keepsCountdownsInTheFile() {
        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        const std::string path = directory.filePath("countdowns.db").toStdString();
        const service::Countdown stored = countdown("kept");

        std::string id;
        {
            service::CountdownStore store(path);
            id = store.add(stored);
        }
        service::CountdownStore reopened(path);
        const auto found = reopened.find(id);
        QVERIFY(found);
        compareCountdowns(*found, stored);
    }

    void storesFromManyThreadsAtOnce() {
        service::CountdownStore store("");
        constexpr int threadCount = 8;
        constexpr int perThread = 100;
        std::vector<std::vector<std::string>> ids(threadCount);
        {
            std::vector<std::jthread> threads;
            for (int t = 0; t < threadCount; ++t) {
                threads.emplace_back([&store, &ids, t] {
                    for (int n = 0; n < perThread; ++n) {
                        ids[t].push_back(
                            store.add(countdown(std::to_string(t) + "-" + std::to_string(n))));
                    }
                });
            }
        }

        std::set<std::string> distinct;
        for (int t = 0; t < threadCount; ++t) {
            for (int n = 0; n < perThread; ++n) {
                const auto found = store.find(ids[t][n]);
                QVERIFY(found);
                QCOMPARE(QString::fromStdString(found->name),
                         QStringLiteral("%1-%2").arg(t).arg(n));
                distinct.insert(ids[t][n]);
            }
        }
        QCOMPARE(distinct.size(), std::size_t{threadCount * perThread});
    }

    void refusesADatabaseItCannotOpen() {
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 service::CountdownStore("/nonexistent/dir/countdowns.db"));
    }
};

QTEST_GUILESS_MAIN(CountdownStoreTest)
#include "tst_countdown_store.moc"
