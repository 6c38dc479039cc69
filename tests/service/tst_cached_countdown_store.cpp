#include "store/cached_countdown_store.h"

#include <QtTest>

#include <map>

namespace {

service::Countdown countdown(std::string name, std::string message = "See you!") {
    return *service::countdownFromTexts(std::move(name), "2030-12-31", "11:30 PM",
                                        std::move(message));
}

// Countdowns in a map under the ids the test gives, counting how often each is asked for.
class CountingStore : public service::CountdownStore {
public:
    void add(service::Countdown, Added done) override {
        done({std::nullopt, service::StoreFault::broken});
    }
    std::optional<service::Countdown> find(std::string_view id) override {
        ++reads[std::string(id)];
        const auto found = countdowns.find(std::string(id));
        return found == countdowns.end() ? std::nullopt : std::optional(found->second);
    }

    std::map<std::string, service::Countdown> countdowns;
    std::map<std::string, int> reads;
};

// Ids that fall into the cache's parts evenly enough for the bounds below: 32 hex digits each.
std::string idOf(int n) {
    return QByteArray::number(n, 16).rightJustified(32, '0').toStdString();
}

} // namespace

class CachedCountdownStoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What the cache gives back is the store's countdown to the byte, read from the store once;
    // an id the store does not know stays unknown and is asked for again each time.
    void givesExactlyWhatTheStoreHolds() {
        CountingStore store;
        const service::Countdown stored = countdown("Gr\xC3\xBC\xC3\x9F"
                                                    "e \xF0\x9F\x8E\x89",
                                                    std::string("a\0b", 3));
        store.countdowns.emplace(idOf(1), stored);
        service::CachedCountdownStore cached(store);

        for (int round = 0; round < 3; ++round) {
            const auto found = cached.find(idOf(1));
            QVERIFY(found);
            QCOMPARE(QByteArray::fromStdString(found->name),
                     QByteArray::fromStdString(stored.name));
            QCOMPARE(QByteArray::fromStdString(found->message),
                     QByteArray::fromStdString(stored.message));
            QCOMPARE(QByteArray::fromStdString(found->dateText),
                     QByteArray::fromStdString(stored.dateText));
            QCOMPARE(QByteArray::fromStdString(found->timeText),
                     QByteArray::fromStdString(stored.timeText));
            QCOMPARE(found->moment.time.hour, 23);
            QVERIFY(!cached.find(idOf(2)));
        }
        QCOMPARE(store.reads[idOf(1)], 1);
        QCOMPARE(store.reads[idOf(2)], 3);

        // Stored later, by this instance or another one, the unknown id is found.
        store.countdowns.emplace(idOf(2), countdown("later"));
        const auto later = cached.find(idOf(2));
        QVERIFY(later);
        QCOMPARE(QByteArray::fromStdString(later->name), QByteArray("later"));
    }

    // A countdown removed by another process is served from memory until its recheck is due,
    // then no more; one this process removes goes at once.
    void rechecksWhatItKeeps_data() {
        QTest::addColumn<int>("recheckSeconds");
        QTest::addColumn<bool>("forgotten"); // the removal was this process's own
        QTest::addColumn<bool>("shownAfterRemoval");
        QTest::newRow("recheck due") << 0 << false << false;
        QTest::newRow("recheck not due") << 3600 << false << true;
        QTest::newRow("removed here, recheck not due") << 3600 << true << false;
    }

    void rechecksWhatItKeeps() {
        QFETCH(int, recheckSeconds);
        QFETCH(bool, forgotten);
        QFETCH(bool, shownAfterRemoval);
        CountingStore store;
        store.countdowns.emplace(idOf(1), countdown("soon removed"));
        service::CachedCountdownStore cached(store,
                                             {.recheck = std::chrono::seconds(recheckSeconds)});
        QVERIFY(cached.find(idOf(1)));

        store.countdowns.erase(idOf(1));
        if (forgotten) {
            cached.forget({idOf(1)});
        }
        QCOMPARE(cached.find(idOf(1)).has_value(), shownAfterRemoval);
        QCOMPARE(store.reads[idOf(1)], shownAfterRemoval ? 1 : 2);
    }

    // Past either bound, the countdowns read least recently are read from the store again.
    void keepsWithinItsBounds_data() {
        QTest::addColumn<int>("countdowns"); // limit
        QTest::addColumn<int>("bytes");      // limit
        QTest::addColumn<int>("messageBytes");
        QTest::newRow("bounded by count") << 80 << (64 << 20) << 10;
        QTest::newRow("bounded by bytes") << 100000 << 80 * 8192 << 7000;
    }

    void keepsWithinItsBounds() {
        QFETCH(int, countdowns);
        QFETCH(int, bytes);
        QFETCH(int, messageBytes);
        CountingStore store;
        constexpr int total = 400;
        for (int n = 0; n < total; ++n) {
            store.countdowns.emplace(idOf(n), countdown("n", std::string(messageBytes, 'm')));
        }
        service::CachedCountdownStore cached(
            store, {static_cast<std::size_t>(countdowns), static_cast<std::size_t>(bytes)});

        // Read 0 often, so that it stays; read all others once, then again.
        for (int pass = 0; pass < 2; ++pass) {
            for (int n = 0; n < total; ++n) {
                QVERIFY(cached.find(idOf(0)));
                QVERIFY(cached.find(idOf(n)));
            }
        }
        QCOMPARE(store.reads[idOf(0)], 1);
        // Far more countdowns than fit: nearly all of them were gone by their second read.
        int readTwice = 0;
        for (int n = 1; n < total; ++n) {
            readTwice += store.reads[idOf(n)] == 2 ? 1 : 0;
        }
        QVERIFY2(readTwice >= total - 1 - 80, qPrintable(QString::number(readTwice)));

        // The most recent ones are still kept.
        const int before = store.reads[idOf(total - 1)];
        QVERIFY(cached.find(idOf(total - 1)));
        QCOMPARE(store.reads[idOf(total - 1)], before);
    }
};

QTEST_GUILESS_MAIN(CachedCountdownStoreTest)
#include "tst_cached_countdown_store.moc"
