/*
 * Drives removal and expiry of countdowns end to end and checks what is left afterwards, over
 * HTTP, in the database tables and in the command's output. The service under test runs either
 * inside this process, on a store the test holds and with a clock the test sets, or as a separate
 * process on the real clock; the operator's command is run as a process too. The test, the service
 * and the command meet only in the database named by one location string, so a test picks the
 * location first and passes it to each of them. Tests that cover both databases take a `postgres`
 * flag from their data rows. SQLite tests get a new file each, while the PostgreSQL ones share one
 * database and see the rows of earlier tests.
 */
#include "admin/countdown_reference.h"
#include "core/time_zone.h"
#include "core/wall_clock.h"
#include "http/countdown_server.h"
#include "page/countdown_page.h"
#include "service_process.h"
#include "store/countdown_expiry.h"
#include "store/countdown_store.h"
#include "store_support.h"
#include "temporary_postgres.h"

#include <httplib.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <sqlite3.h>

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono;
using service::dateText;

constexpr const char* key = "removal-test-key";
constexpr const char* apiPath = "/wizard/clockgen-CF_GPT.php";
// The bytes are the UTF-8 form of the snowman that form() sends as %E2%98%83. Later checks search
// the list output and the raw database file for these two texts, so they must change together with
// form().
const std::string secretName = "Secret party \xE2\x98\x83";
const std::string secretMessage = "Meet at the old mill";

// The date goes into the body as it is, without URL encoding, so it has to be text that needs
// none, such as 2999-01-01. The name and message are the encoded secretName and secretMessage.
std::string form(const std::string& date) {
    return "name_form=Secret+party+%E2%98%83&date_form=" + date +
           "&time_form=10%3A00&message_form=Meet+at+the+old+mill";
}

// The countdown command of the real executable: its exit code, standard output and error.
struct CommandRun {
    // Stays apart from the codes the tests expect (0, 1 and 2), so a crashed or killed command
    // can't pass for one that ended with such a code.
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

CommandRun runCommand(const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A database set in the environment of whoever runs the tests must not reach the command; its
    // arguments alone should say which one it uses.
    environment.remove("NORTAVEL_SERVICE_DATABASE");
    environment.remove("NORTAVEL_SERVICE_PORT"); // CTest sets it to a value the service refuses
    process.setProcessEnvironment(environment);
    process.start(NORTAVEL_SERVICE_EXECUTABLE, arguments);
    if (!process.waitForFinished(60000)) {
        // The second wait lets the killed process end before its status is read. A kill counts as
        // a crash, so the run then reports -1 along with whatever output had arrived.
        process.kill();
        process.waitForFinished();
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

// The <style> of an HTML page.
QByteArray styleOf(const std::string& page) {
    const QByteArray bytes = QByteArray::fromStdString(page);
    // The result keeps the opening tag and stops before the closing one: in "<style>a{}</style>"
    // the tags start at 0 and 10, which gives the ten bytes "<style>a{}". A page without a style
    // gives an empty array.
    const qsizetype start = bytes.indexOf("<style>");
    return start < 0 ? QByteArray() : bytes.mid(start, bytes.indexOf("</style>") - start);
}

// A countdown at the wall-clock moment in UTC, as one made with --time-zone UTC.
service::Countdown inUtc(const std::string& date, const std::string& time) {
    // Both optional results are dereferenced unchecked, so the date and time must be texts that
    // countdownFromTexts accepts. Fixing the zone to UTC lets a test place a moment a minute to
    // either side of the expiry limit.
    service::Countdown countdown = *service::countdownFromTexts(secretName, date, time, "m");
    service::placeInZone(countdown, *service::TimeZone::named("UTC"));
    return countdown;
}

// Stores them all at once, as the group commit takes them; their ids, in their order.
std::vector<std::string> addAll(service::CountdownStore& store,
                                const std::vector<service::Countdown>& countdowns) {
    // Sized before the first add, so that each callback writes to its own element and the vector
    // never moves. Callbacks may then finish in whatever order without mixing up the ids.
    std::vector<std::string> ids(countdowns.size());
    std::latch stored(static_cast<std::ptrdiff_t>(countdowns.size()));
    for (std::size_t i = 0; i < countdowns.size(); ++i) {
        // The index is captured by value because the loop has moved on by the time a callback
        // runs; the vector and the latch are captured by reference and must outlive the callbacks.
        store.add(countdowns[i], [&ids, &stored, i](service::AddResult result) {
            // An add that failed leaves an empty id but still counts down, since otherwise the
            // wait below would never end.
            ids[i] = result.id.value_or("");
            stored.count_down();
        });
    }
    // Returning earlier would destroy the latch and the vector while callbacks still use them. The
    // latch also makes the ids written by other threads visible here.
    stored.wait();
    return ids;
}

// The service in this process on a store the test opens, with a clock the test sets.
class InProcessService {
public:
    // The store is borrowed: it must outlive this object, whose server uses it until the
    // destructor has joined the thread. The clock stands still at the given time until setNow
    // moves it.
    explicit InProcessService(service::CountdownStore& store, sys_seconds now)
        : m_now(now) {
        service::ServerSettings settings;
        settings.apiKey = key;
        settings.threads = 2;
        // The time is read anew at each call, so a setNow between two requests already counts for
        // the second one.
        settings.now = [this] { return system_clock::time_point(m_now.load()); };
        // Lines can come from the server's threads while the test reads the log, hence the lock
        // here and in log(). The bytes are copied because a string_view doesn't own its text.
        settings.accessLog = [this](std::string_view line) {
            const std::lock_guard lock(m_logMutex);
            m_log += QByteArray(line.data(), static_cast<qsizetype>(line.size()));
        };
        m_server = std::make_unique<service::CountdownServer>(settings, store);
        // Port 0 leaves the choice of a free port to the system, so tests don't collide with other
        // programs. Binding here, before the thread starts, means port() is already valid when the
        // constructor returns.
        m_port = m_server->bind("127.0.0.1", 0);
        m_thread = std::thread([this] { m_server->run(); });
    }
    ~InProcessService() {
        // stop() has to come first: it makes run() return, and without that join() would wait for
        // ever. Leaving the thread unjoined would end the program when m_thread is destroyed.
        m_server->stop();
        m_thread.join();
    }

    int port() const { return m_port; }
    std::string url() const { return m_server->publicUrl(); }
    // The member is atomic because server threads may read the clock while the test moves it.
    void setNow(sys_seconds now) { m_now = now; }
    QByteArray log() {
        const std::lock_guard lock(m_logMutex);
        return m_log;
    }

private:
    // The clock, the mutex and the log are declared before the server, so they are destroyed after
    // it and its callbacks never reach a dead member.
    std::atomic<sys_seconds> m_now;
    std::mutex m_logMutex;
    QByteArray m_log;
    std::unique_ptr<service::CountdownServer> m_server;
    int m_port = 0;
    std::thread m_thread;
};

} // namespace

// Removal by the operator's command and expiry in the background, on SQLite and on PostgreSQL:
// what a removed countdown's addresses answer, what is left of it in the database, and that the
// service goes on taking countdowns meanwhile.
class CountdownRemovalTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the other tests, and when a check in it fails QtTest runs none of them. The
    // PostgreSQL server started here therefore serves the whole class.
    void initTestCase() {
        QVERIFY(m_directory.isValid());
        m_postgres = std::make_unique<TemporaryPostgres>();
        QVERIFY2(!m_postgres->uri().isEmpty(), qPrintable(m_postgres->error()));
    }

    void namesACountdownByIdOrUrl_data() {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("id"); // empty: refused
        // Written in lower case because that is the form expected back, also for the row that
        // passes the same digits in upper case.
        const QString id40 = "6b38d735d01f6d4229adc66b58f53a1a4a5b9b8f";
        const QString id32 = "0123456789abcdef0123456789abcdef";
        QTest::newRow("40 digits") << id40 << id40;
        QTest::newRow("32 digits") << id32 << id32;
        QTest::newRow("upper case") << id40.toUpper() << id40;
        QTest::newRow("page URL") << "https://c.example/countdown/" + id40 << id40;
        QTest::newRow("calendar URL")
            << "http://127.0.0.1:61987/countdown/" + id40 + ".ics" << id40;
        QTest::newRow("download URL")
            << "https://c.example/countdown/" + id40 + "/download" << id40;
        QTest::newRow("URL below a path, with a query")
            << "https://c.example/c/countdown/" + id40 + "?utm=x#top" << id40;
        // From here on the rows are near misses. One digit too many or too few, or text after the
        // id, must refuse the whole reference instead of yielding the part that looks like an id.
        QTest::newRow("39 digits") << id40.left(39) << "";
        QTest::newRow("41 digits") << id40 + "0"
                                   << "";
        QTest::newRow("not hex") << id40.left(39) + "g"
                                 << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("URL of another page") << "https://c.example/about/" + id40 << "";
        QTest::newRow("URL with more after the id") << "https://c.example/countdown/" + id40 + "/x"
                                                    << "";
        QTest::newRow("URL without a path") << "https://c.example"
                                            << "";
    }

    void namesACountdownByIdOrUrl() {
        QFETCH(QString, reference);
        QFETCH(QString, id);
        // A refused reference becomes a null QString, which compares equal to the empty text in
        // the data rows, so one comparison covers both outcomes.
        const auto found = service::countdownIdOf(reference.toStdString());
        QCOMPARE(found ? QString::fromStdString(*found) : QString(), id);
    }

    // Shared by the data functions of the tests that run on both databases. QtTest doesn't run a
    // slot whose name ends in _data as a test of its own, so this one takes effect only through
    // those calls.
    void stores_data() {
        QTest::addColumn<bool>("postgres");
        QTest::newRow("SQLite") << false;
        QTest::newRow("PostgreSQL") << true;
    }

    // Removed by the command beside the service, a countdown's page, calendar file and download
    // answer 410 with the removed page, nothing of it is left but its id and time, and the access
    // log says 410; once the kept days are over, 404, and expiry's purge forgets the id.
    void removedCountdownAnswersGoneThenNotFound_data() { stores_data(); }
    void removedCountdownAnswersGoneThenNotFound() {
        QFETCH(bool, postgres);
        const std::string location = locationFor(postgres);
        const auto store = service::openCountdownStore(location);
        // Cut to whole seconds, the resolution of the service's clock and of the removal time
        // stored in the database.
        const auto now = floor<seconds>(system_clock::now());
        InProcessService service(*store, now);
        httplib::Client client("127.0.0.1", service.port());

        const auto posted = client.Post(apiPath, {{"Api-Key", key}}, form("2999-01-01"),
                                        "application/x-www-form-urlencoded");
        QVERIFY(posted);
        QCOMPARE(posted->status, 200);
        const QString url = QString::fromStdString(posted->body).trimmed();
        const QString path = QUrl(url).path();
        // The last part of the path is the id: "/countdown/abc" gives "abc". The calendar file and
        // the download are addresses built on the same path.
        const QString id = path.section('/', -1);
        const QStringList addresses{path, path + ".ics", path + "/download"};
        // They must answer 200 first, since otherwise the 410s below could come from addresses
        // that never worked.
        for (const QString& address : addresses) {
            QCOMPARE(client.Get(address.toStdString())->status, 200);
        }

        // The command gets the full page URL, as an operator would copy it, and works on the
        // database while the service in this process has it open.
        const CommandRun removal = runCommand(
            {"countdown", "remove", url, "--database", QString::fromStdString(location)});
        QVERIFY2(removal.exitCode == 0, removal.errors.constData());
        QCOMPARE(removal.output, "Removed " + id.toUtf8() + "\n");

        // The page is made without an argument, so it can't carry anything of the removed
        // countdown. The same HTML is expected at each address, even where a calendar file used to
        // be.
        const std::string removedPage = service::removedCountdownPage();
        for (const QString& address : addresses) {
            const auto gone = client.Get(address.toStdString());
            QVERIFY(gone);
            QCOMPARE(gone->status, 410);
            QCOMPARE(gone->body, removedPage);
            // The answer turns into a 404 later on, so caches are told not to keep it, and there
            // is no ETag with which they could confirm an old copy.
            QCOMPARE(QByteArray::fromStdString(gone->get_header_value("Cache-Control")),
                     QByteArray("no-store"));
            QVERIFY(!gone->has_header("ETag"));
            QCOMPARE(gone->get_header_value("Content-Type"), "text/html; charset=utf-8");
            // Styles are let in by hash and there is no script-src, so scripts fall under
            // default-src 'none'. This agrees with the check below that the page has no script
            // element.
            QVERIFY(gone->get_header_value("Content-Security-Policy")
                        .starts_with("default-src 'none'; style-src 'sha256-"));
            QVERIFY(gone->get_header_value("Content-Security-Policy").find("script-src") ==
                    std::string::npos);
        }
        QCOMPARE(client.Head(path.toStdString())->status, 410);
        QVERIFY(removedPage.find("This countdown was removed") != std::string::npos);
        QVERIFY(removedPage.find("<script") == std::string::npos);
        // In the same style as the countdown's own page.
        const service::Countdown sample =
            *service::countdownFromTexts("n", "2999-01-01", "10:00", "m");
        QCOMPARE(styleOf(removedPage), styleOf(service::renderCountdownPage(sample, {})));
        QVERIFY2(service.log().contains(" 410 "), service.log().constData());

        // Only the id and the time are left.
        const QString idText = "'" + id + "'";
        QCOMPARE(query(postgres, location, "SELECT count(*) FROM countdowns WHERE id = " + idText),
                 QByteArray("0\n"));
        // SELECT * is deliberate: the row must split into exactly two cells, so a further column
        // that kept something of the countdown would fail the size check.
        const QByteArray removedRow =
            query(postgres, location, "SELECT * FROM removed_countdowns WHERE id = " + idText);
        const QList<QByteArray> removedCells = removedRow.trimmed().split('|');
        QCOMPARE(removedCells.size(), 2);
        QCOMPARE(removedCells[0], id.toUtf8());
        // Text that isn't a number converts to 0, which lies far outside the 600 seconds allowed
        // below. That margin exists because the command stamps the row by its own clock and not by
        // the one set in the service.
        const qint64 removedAt = removedCells[1].toLongLong();
        QVERIFY2(std::abs(removedAt - now.time_since_epoch().count()) < 600,
                 removedRow.constData());
        if (!postgres) {
            // Not in free pages or the journal either.
            for (const QString suffix : {"", "-wal"}) {
                QFile file(QString::fromStdString(location) + suffix);
                // The -wal file needn't exist, so one that doesn't open is passed over.
                if (file.open(QIODevice::ReadOnly)) {
                    // Deleting a row doesn't by itself wipe its bytes, which can stay behind in
                    // the file where a query won't show them. That is why the raw content is
                    // searched and not the tables.
                    const QByteArray bytes = file.readAll();
                    QVERIFY2(!bytes.contains(QByteArray::fromStdString(secretMessage)),
                             qPrintable(file.fileName()));
                    QVERIFY(!bytes.contains(QByteArray::fromStdString(secretName)));
                }
            }
        }

        // 410 until the kept days are over, then 404; the purge then forgets the id.
        const sys_seconds removed{seconds(removedAt)};
        // Counted from the stored removal time, not from `now`, so that the limit is met to the
        // second. With a removal at 1000000, 30 days add 2592000: the page answers 410 at 3591999
        // and 404 at 3592000.
        service.setNow(removed + days(30) - seconds(1));
        QCOMPARE(client.Get(path.toStdString())->status, 410);
        service.setNow(removed + days(30));
        QCOMPARE(client.Get(path.toStdString())->status, 404);
        QCOMPARE(client.Get((path + ".ics").toStdString())->status, 404);
        // The purge gets its own clock, fixed at the same 30 days, because it doesn't go through
        // the service. With onRequest the pass runs when the test calls runPass, after the second
        // countdown is in place.
        service::ExpirySettings purging;
        purging.now = [removed] { return system_clock::time_point(removed + days(30)); };
        service::CountdownExpiry expiry(*store, purging,
                                        service::CountdownExpiry::Start::onRequest);
        // A second countdown removed later stays.
        const std::string later =
            addAndWait(*store, *service::countdownFromTexts("later", "2999-01-01", "10:00", "m"));
        // Removed one day after the first, this id is 29 days old at the purge's clock, a day
        // short of being forgotten. It shows that the purge goes by age and doesn't empty the
        // table.
        QCOMPARE(store->remove({later}, removed + days(1)).size(), 1u);
        const auto pass = expiry.runPass();
        QCOMPARE(pass.purged, 1);
        QCOMPARE(query(postgres, location,
                       "SELECT count(*) FROM removed_countdowns WHERE id IN (" + idText + ", '" +
                           QString::fromStdString(later) + "')"),
                 QByteArray("1\n"));
        QVERIFY(store->removedAt(later));
    }

    // With a clock set by the test: expiry removes exactly the countdowns past its window, in
    // batches, and between its batches POSTs are answered and stored.
    void expiryRemovesOnlyPastTheWindowWhilePostsGoOn_data() { stores_data(); }
    void expiryRemovesOnlyPastTheWindowWhilePostsGoOn() {
        QFETCH(bool, postgres);
        const std::string location = locationFor(postgres);
        const auto store = service::openCountdownStore(location);
        // 2030-06-15 12:00 UTC, and a window of 10 days: 2030-06-05 12:00 UTC.
        const sys_seconds now = sys_days(year{2030} / 6 / 15) + hours(12);
        std::vector<service::Countdown> past;
        // Odd numbers get a date weeks past the limit and even ones the day before it, 250 of
        // each. With the one added below, 501 countdowns are to expire.
        for (int i = 0; i < 500; ++i) {
            past.push_back(inUtc(i % 2 ? "2030-05-01" : "2030-06-04", "10:00"));
        }
        past.push_back(inUtc("2030-06-05", "11:59")); // a minute past the window
        // The order matters further down: the last past countdown (11:59) and the first kept one
        // (12:01) are fetched over HTTP to check both sides of the limit.
        std::vector<service::Countdown> kept{
            inUtc("2030-06-05", "12:01"), // a minute inside it
            inUtc("2030-06-10", "10:00"),
            inUtc("2031-01-01", "10:00"),
        };
        const std::vector<std::string> pastIds = addAll(*store, past);
        const std::vector<std::string> keptIds = addAll(*store, kept);

        InProcessService service(*store, now);
        httplib::Client client("127.0.0.1", service.port());
        int postsBetweenBatches = 0;
        std::vector<std::string> posted;
        service::ExpirySettings settings;
        settings.keepPassed = days(10);
        // Small against the 501 countdowns, so that one pass takes many batches and there are gaps
        // between them to post in.
        settings.batch = 50;
        settings.now = [now] { return system_clock::time_point(now); };
        settings.pause = milliseconds(0);
        // How long each batch took, from the end of the POST before it.
        QElapsedTimer sinceLastPost;
        qint64 longestBatch = 0;
        // The first span starts here, before the pass, so it also takes in whatever runPass does
        // ahead of its first batch, the building of the index included.
        sinceLastPost.start();
        // Called with the ids of a batch once they are removed. Posting from inside it shows that
        // the store's writer is free at that point: a pass that held it from batch to batch would
        // leave this request waiting.
        settings.expired = [&](const std::vector<std::string>& removed) {
            longestBatch = std::max(longestBatch, sinceLastPost.elapsed());
            // A failed check returns from this lambda alone, not from the test. The failure is
            // still recorded, and the POST then left out also upsets the comparison with the
            // number of batches.
            QVERIFY(!removed.empty());
            const auto answer = client.Post(apiPath, {{"Api-Key", key}}, form("2031-02-02"),
                                            "application/x-www-form-urlencoded");
            if (answer && answer->status == 200) {
                ++postsBetweenBatches;
                posted.push_back(answer->body);
            }
            sinceLastPost.restart();
        };
        service::CountdownExpiry expiry(*store, settings,
                                        service::CountdownExpiry::Start::onRequest);
        const QString dateIndex = postgres ? "SELECT count(*) FROM pg_indexes WHERE indexname = "
                                             "'countdowns_by_date'"
                                           : "SELECT count(*) FROM sqlite_master WHERE name = "
                                             "'countdowns_by_date'";
        // Inserts pay for the index only once expiry is on, which builds it.
        QCOMPARE(query(postgres, location, dateIndex), QByteArray("0\n"));
        // Meanwhile another client posts without a pause, so that a batch or the index's build
        // that held the writer for long would show in its slowest answer.
        std::atomic<bool> passDone = false;
        // Atomic because the poster thread writes them. Its POSTs are dated 2031-02-03, well after
        // the limit, so they can't add to the number of expired countdowns.
        std::atomic<int> answeredDuring = 0;
        std::atomic<int> refusedDuring = 0;
        std::atomic<qint64> slowestDuring = 0;
        std::thread poster([&] {
            // It has a client of its own because the other one is busy in the expired callback
            // during the pass, and waiting for each other would distort the times measured.
            httplib::Client other("127.0.0.1", service.port());
            while (!passDone) {
                QElapsedTimer answerTime;
                answerTime.start();
                const auto answer = other.Post(apiPath, {{"Api-Key", key}}, form("2031-02-03"),
                                               "application/x-www-form-urlencoded");
                // Reading and storing are two steps, which is enough here because no other thread
                // writes this value.
                slowestDuring = std::max(slowestDuring.load(), answerTime.elapsed());
                // The conditional picks which of the two counters to increment. No answer at all
                // counts as refused, just like a status other than 200.
                ++(answer && answer->status == 200 ? answeredDuring : refusedDuring);
            }
        });
        QElapsedTimer timer;
        timer.start();
        const service::CountdownExpiry::Pass pass = expiry.runPass();
        // Set before the join, since the poster's loop ends on it. After the join the counters no
        // longer change and the thread's references to local variables are done with.
        passDone = true;
        poster.join();
        qInfo("during the pass %d POSTs were answered, the slowest in %lld ms",
              answeredDuring.load(), static_cast<long long>(slowestDuring.load()));
        QCOMPARE(refusedDuring.load(), 0);
        // Without at least one answer the slowest time would still be 0, and the limit in the next
        // line would hold without having tested anything.
        QVERIFY(answeredDuring > 0);
        QVERIFY2(slowestDuring < 2000, qPrintable(QString::number(slowestDuring)));
        QCOMPARE(query(postgres, location, dateIndex), QByteArray("1\n"));
        qInfo("expired %d countdowns in %d batches of %d in %lld ms, the longest batch %lld ms",
              pass.expired, pass.expiryBatches, settings.batch,
              static_cast<long long>(timer.elapsed()), static_cast<long long>(longestBatch));

        QCOMPARE(pass.expired, static_cast<int>(pastIds.size()));
        // 501 / 50 is 10 in integer division, so ten batches are the least accepted. The remaining
        // countdown needs an eleventh, and smaller batches would also do.
        QVERIFY2(pass.expiryBatches >= static_cast<int>(pastIds.size()) / settings.batch,
                 qPrintable(QString::number(pass.expiryBatches)));
        // Each batch calls the callback, which posts once, so equal numbers mean that every one of
        // those POSTs was answered with 200.
        QCOMPARE(postsBetweenBatches, pass.expiryBatches);
        for (const std::string& id : pastIds) {
            QVERIFY(!store->find(id));
            // The removal time must be exactly the clock given in the settings, which shows that
            // expiry doesn't stamp rows with the real time.
            QVERIFY(store->removedAt(id) == std::optional(now));
        }
        for (const std::string& id : keptIds) {
            QVERIFY2(store->find(id), id.c_str());
        }
        for (const std::string& answer : posted) {
            const std::string id = answer.substr(answer.find("/countdown/") + 11, 40);
            QVERIFY2(store->find(id), answer.c_str());
        }
        QCOMPARE(client.Get(("/countdown/" + pastIds.back()).c_str())->status, 410);
        QCOMPARE(client.Get(("/countdown/" + keptIds.front()).c_str())->status, 200);
        // A second pass finds nothing more to do.
        QCOMPARE(expiry.runPass().expired, 0);
    }

    // Started with --keep-days, the service removes what is past that window by itself, at start,
    // and what is within it stays.
    void serviceExpiresInTheBackground_data() { stores_data(); }
    void serviceExpiresInTheBackground() {
        QFETCH(bool, postgres);
        const std::string location = locationFor(postgres);
        const auto store = service::openCountdownStore(location);
        // Both countdowns are stored before the service starts, since it is the removal at start
        // that is tested. This one is years past the window, so its time zone makes no difference.
        const std::string passed =
            addAndWait(*store, *service::countdownFromTexts("passed", "2020-01-01", "10:00", "m"));
        // The date two days back at 10:00 UTC is between 38 and 62 hours old, depending on the
        // time of day the test runs. Either way it lies well inside the 7 days.
        const std::string recent = addAndWait(
            *store,
            inUtc(dateText(year_month_day(floor<days>(system_clock::now() - days(2)))), "10:00"));
        ServiceProcess service(NORTAVEL_SERVICE_EXECUTABLE,
                               {"--database", QString::fromStdString(location), "--keep-days", "7"},
                               ServiceProcess::environmentWithKey(key));
        QVERIFY2(!service.baseUrl().isEmpty(), service.errors().constData());
        httplib::Client client("127.0.0.1", QUrl(service.baseUrl()).port());
        // The service answers requests while its expiry runs in the background, so the page may
        // still be there at first; hence the polling for up to 20 s.
        QTRY_VERIFY2_WITH_TIMEOUT(client.Get("/countdown/" + passed)->status == 410,
                                  service.errors().constData(), 20000);
        // Checked after the wait above, when expiry is known to have removed something. Before it,
        // a 200 would prove nothing.
        QCOMPARE(client.Get("/countdown/" + recent)->status, 200);
        QVERIFY(!store->find(passed));
        QVERIFY(store->find(recent));
    }

    // A removal made by the command reaches a running service, whose cache showed the page,
    // within the cache's recheck time.
    void runningServiceStopsShowingARemovedPage_data() { stores_data(); }
    void runningServiceStopsShowingARemovedPage() {
        QFETCH(bool, postgres);
        const QString location = QString::fromStdString(locationFor(postgres));
        ServiceProcess service(NORTAVEL_SERVICE_EXECUTABLE, {"--database", location},
                               ServiceProcess::environmentWithKey(key));
        QVERIFY2(!service.baseUrl().isEmpty(), service.errors().constData());
        httplib::Client client("127.0.0.1", QUrl(service.baseUrl()).port());
        const auto posted = client.Post(apiPath, {{"Api-Key", key}}, form("2999-01-01"),
                                        "application/x-www-form-urlencoded");
        QVERIFY(posted);
        QCOMPARE(posted->status, 200);
        const QString url = QString::fromStdString(posted->body).trimmed();
        const std::string path = QUrl(url).path().toStdString();
        QCOMPARE(client.Get(path)->status, 200);
        // Fetched a second time so that the page can come from the service's cache. Without a
        // cached page the removal below wouldn't test the recheck.
        QCOMPARE(client.Get(path)->status, 200);

        const CommandRun listed = runCommand({"countdown", "list", "--database", location});
        QVERIFY2(listed.exitCode == 0, listed.errors.constData());
        // The tab after the id ties the match to a whole cell of the list, not to an id that
        // merely begins with the same digits.
        QVERIFY(listed.output.contains(QUrl(url).path().section('/', -1).toUtf8() + "\t"));
        QVERIFY(listed.output.contains(QByteArray::fromStdString(secretName)));

        const CommandRun removal = runCommand({"countdown", "remove", url, "--database", location});
        QVERIFY2(removal.exitCode == 0, removal.errors.constData());
        QElapsedTimer timer;
        timer.start();
        // The wait is longer than the 8 s allowed below on purpose: a late change is then still
        // measured and reported with its time, instead of ending as a bare timeout. The clock
        // starts when the command has finished.
        QTRY_VERIFY_WITH_TIMEOUT(client.Get(path)->status == 410, 20000);
        qInfo("the removed page stopped showing after %lld ms",
              static_cast<long long>(timer.elapsed()));
        // The recheck is 5 s; more would mean it did not bound the cache.
        QVERIFY2(timer.elapsed() < 8000, qPrintable(QString::number(timer.elapsed())));
        const CommandRun after = runCommand({"countdown", "list", "--database", location});
        QVERIFY(!after.output.contains(QUrl(url).path().section('/', -1).toUtf8()));
    }

    // Every bad input gets its message and exit code 2, and changes nothing.
    void commandRefusesBadInput_data() {
        QTest::addColumn<bool>("postgres");
        QTest::addColumn<QStringList>("arguments"); // "ID" stands for a stored countdown's
        QTest::addColumn<QString>("message");
        // Well formed, with 40 digits, so it gets past the check of the reference and is refused
        // by the lookup in the database.
        const QString unknown = "00000000000000000000000000000000deadbeef";
        for (const bool postgres : {false, true}) {
            const QString store = postgres ? "PostgreSQL: " : "SQLite: ";
            // Puts the database's name in front of the row's, which keeps the row names distinct
            // between the two rounds of the loop.
            const auto row = [&](const char* name, const QStringList& arguments,
                                 const QString& message) {
                QTest::newRow(qPrintable(store + name)) << postgres << arguments << message;
            };
            // The known ID comes first, so a command that removed as it went along would already
            // have deleted it by the time it met the unknown one. The test checks afterwards that
            // it is still stored.
            row("unknown ID, with a known one", {"remove", "ID", unknown},
                "no countdown has the ID " + unknown + "\nnortavel-service: nothing was removed");
            row("unknown page URL", {"remove", "https://c.example/countdown/" + unknown},
                "no countdown has the ID " + unknown + " (from \"https://c.example/countdown/" +
                    unknown + "\")");
            if (postgres) {
                continue; // the rest are refused before any database is opened
            }
            row("no command", {}, "countdown needs list or remove");
            row("unknown command", {"purge"}, "countdown needs list or remove, not \"purge\"");
            row("remove without an ID", {"remove"},
                "countdown remove needs the ID or page URL of each countdown to remove");
            row("neither an ID nor a URL", {"remove", "ID", "6b38d735"},
                "\"6b38d735\" is neither a countdown ID (32 or 40 hexadecimal digits) nor the "
                "URL of a countdown's page");
            row("date that does not exist", {"list", "--since", "2030-02-30"},
                "--since needs a date of the form YYYY-MM-DD, not \"2030-02-30\"");
            row("date day first", {"list", "--since", "15-06-2030"},
                "--since needs a date of the form YYYY-MM-DD, not \"15-06-2030\"");
            row("--since without its date", {"list", "--since"}, "--since needs a date");
            row("--since on remove", {"remove", "ID", "--since", "2030-01-01"},
                "unknown option \"--since\"");
            // The expected text stops at the quotation mark because the stored countdown's id,
            // which follows it, isn't known when the rows are made.
            row("list with an argument", {"list", "ID"}, "countdown list takes no \"");
            row("unknown option", {"list", "--frob"}, "unknown option \"--frob\"");
            row("bad option value", {"list", "--database-timeout", "0"},
                "--database-timeout needs a number from 1 to 600, not \"0\"");
        }
    }

    void commandRefusesBadInput() {
        QFETCH(bool, postgres);
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const std::string location = locationFor(postgres);
        const auto store = service::openCountdownStore(location);
        const std::string id = addAndWait(
            *store, *service::countdownFromTexts(secretName, "2999-01-01", "10:00", secretMessage));
        // The anchors make this replace just an argument that is "ID" as a whole. The countdown
        // has to be stored first, as its id is made by the store.
        arguments.replaceInStrings(QRegularExpression("^ID$"), QString::fromStdString(id));
        // The database option goes last, so in the row where --since lacks its date the next
        // argument is "--database", and that must not be taken for the date.
        const CommandRun run =
            runCommand(QStringList{"countdown"} + arguments +
                       QStringList{"--database", QString::fromStdString(location)});
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.errors.contains(message.toUtf8()), run.errors.constData());
        QVERIFY2(run.errors.startsWith("nortavel-service: "), run.errors.constData());
        // The countdown must be both present and without a removal record, whichever of the two a
        // refused command might have touched.
        QVERIFY(store->find(id));
        QVERIFY(!store->removedAt(id));
    }

    // A database the command cannot use is named, with exit code 2 for a location that holds
    // none and 1, after 5 s, for a SQLite database that another program keeps busy.
    void commandNamesADatabaseItCannotUse() {
        const QString missing = m_directory.filePath("missing.db");
        const CommandRun absent = runCommand({"countdown", "list", "--database", missing});
        QCOMPARE(absent.exitCode, 2);
        QVERIFY2(absent.errors.contains("no countdowns are kept in " + missing.toUtf8()),
                 absent.errors.constData());
        // SQLite by default creates a file that it is told to open, so a mistyped path could leave
        // an empty database behind. Listing must not do that.
        QVERIFY(!QFile::exists(missing));
        const CommandRun memory = runCommand({"countdown", "list", "--in-memory"});
        QCOMPARE(memory.exitCode, 2);
        QVERIFY2(memory.errors.contains("countdowns kept in memory"), memory.errors.constData());

        const std::string location = locationFor(false);
        // The store is a temporary that closes at the end of this statement, so the lock taken
        // below is the one thing that keeps the command waiting.
        const std::string id =
            addAndWait(*service::openCountdownStore(location),
                       *service::countdownFromTexts("n", "2999-01-01", "10:00", "m"));
        sqlite3* holder = nullptr;
        QCOMPARE(sqlite3_open(location.c_str(), &holder), SQLITE_OK);
        // Holds SQLite's write lock through a connection of the test's own, without changing
        // anything; the ROLLBACK further down gives it up again.
        QCOMPARE(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        QElapsedTimer timer;
        timer.start();
        const CommandRun busy = runCommand({"countdown", "remove", QString::fromStdString(id),
                                            "--database", QString::fromStdString(location)});
        // Taken before the lock is released, so that it covers just the command's run. The lock
        // must be gone before the store is opened again at the end of the test.
        const qint64 waited = timer.elapsed();
        sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
        qInfo("gave up on the busy database after %lld ms", static_cast<long long>(waited));
        QCOMPARE(busy.exitCode, 1);
        QVERIFY2(busy.errors.contains("stayed busy for 5 s"), busy.errors.constData());
        // The lower limit is slightly under 5 s to allow for the coarseness of timers. The upper
        // one leaves room for starting a process on a slow machine, yet stays below the 60 s after
        // which runCommand kills it.
        QVERIFY2(waited >= 4900 && waited < 30000, qPrintable(QString::number(waited)));
        QVERIFY(busy.output.isEmpty());
        QVERIFY(service::openCountdownStore(location)->find(id));
    }

    // A store larger than one page of the list is listed whole, in id order, each once.
    void commandListsAStoreOfAnySize() {
        const std::string location = locationFor(false);
        constexpr int stored = 2345;
        {
            // The block closes the store before the command reads the file, so the list is made
            // from what was really written.
            const auto store = service::openCountdownStore(location);
            std::atomic<int> added = 0;
            std::promise<void> all;
            for (int i = 0; i < stored; ++i) {
                store->add(*service::countdownFromTexts("n", "2999-01-01", "10:00", "m"),
                           [&](service::AddResult result) {
                               // The counter is atomic and reaches 2345 once, so the promise is
                               // set a single time; setting it twice would throw. An add that
                               // fails isn't counted, and the wait below then runs out after 60 s
                               // and fails the test.
                               if (result.id && ++added == stored) {
                                   all.set_value();
                               }
                           });
            }
            QVERIFY(all.get_future().wait_for(std::chrono::seconds(60)) ==
                    std::future_status::ready);
        }
        const CommandRun listed =
            runCommand({"countdown", "list", "--database", QString::fromStdString(location)});
        QCOMPARE(listed.exitCode, 0);
        QList<QByteArray> lines = listed.output.split('\n');
        QCOMPARE(lines.size(), stored + 3); // the header, the rows, the count and the last newline
        // The split gives 2348 parts: the header at 0, the rows at 1 to 2345, the count at 2346
        // and an empty part at 2347 after the last newline.
        QCOMPARE(lines[stored + 1], QByteArray::number(stored) + " countdowns");
        QStringList ids;
        for (int i = 1; i <= stored; ++i) {
            ids << QString::fromUtf8(lines[i].split('\t').value(0));
        }
        // Sorting and dropping duplicates leaves the copy equal to the original only if the ids
        // were already ascending and distinct. One comparison thus catches a row repeated at a
        // page's edge as well as one out of order.
        QStringList sorted = ids;
        sorted.sort();
        sorted.removeDuplicates();
        QCOMPARE(sorted, ids);
    }

    // The list shows what the store holds, and --since those made from that day on.
    void commandListsCountdowns() {
        const std::string location = locationFor(false);
        // The literal is split after \x9b because a hex escape takes in every hex digit that
        // follows, and the 31 would become part of it. The name holds a newline, ESC, the C1
        // control U+009B as two bytes, and an ordinary accented letter that must survive.
        const std::string id = addAndWait(*service::openCountdownStore(location),
                                          *service::countdownFromTexts("Line\nbreak\x1b[2J\xc2\x9b"
                                                                       "31m \xc3\xa9",
                                                                       "2999-01-01", "10:00", "m"));
        const QString database = QString::fromStdString(location);
        // In UTC like the CREATED column, since the local date can be a day off.
        const QString today = QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate);
        const QString tomorrow =
            QDateTime::currentDateTimeUtc().date().addDays(1).toString(Qt::ISODate);

        const CommandRun all = runCommand({"countdown", "list", "--database", database});
        QCOMPARE(all.exitCode, 0);
        const QList<QByteArray> lines = all.output.split('\n');
        QCOMPARE(lines.size(), 4); // the header, the countdown, the count and the last newline
        QCOMPARE(lines[0], QByteArray("ID\tCREATED (UTC)\tMOMENT\tNAME"));
        const QList<QByteArray> cells = lines[1].split('\t');
        QCOMPARE(cells.size(), 4);
        QCOMPARE(cells[0], QByteArray::fromStdString(id));
        QVERIFY2(cells[1].startsWith(today.toUtf8()), cells[1].constData());
        QCOMPARE(cells[2], QByteArray("2999-01-01 10:00"));
        // Neither a line break nor a terminal's controls (ESC, C1's CSI) reach the operator.
        QCOMPARE(cells[3], QByteArray("Line break [2J 31m \xc3\xa9"));
        QCOMPARE(lines[2], QByteArray("1 countdown"));

        const CommandRun fromToday =
            runCommand({"countdown", "list", "--since", today, "--database", database});
        // The day given to --since counts as included: a countdown made today is listed from today
        // on, and no longer from tomorrow on.
        QCOMPARE(fromToday.output, all.output);
        const CommandRun fromTomorrow =
            runCommand({"countdown", "list", "--since", tomorrow, "--database", database});
        // An empty list is a normal result with exit code 0, and it still has its header and its
        // count.
        QCOMPARE(fromTomorrow.exitCode, 0);
        QCOMPARE(fromTomorrow.output,
                 QByteArray("ID\tCREATED (UTC)\tMOMENT\tNAME\n0 countdowns\n"));
    }

private:
    // A new SQLite file for each call, or the test's PostgreSQL database.
    std::string locationFor(bool postgres) {
        if (postgres) {
            return m_postgres->uri().toStdString();
        }
        // Gives just a name, countdowns-1.db for the first call; the file comes into being when a
        // store is opened there. The rising number is what lets each SQLite test start empty.
        return m_directory.filePath(QString("countdowns-%1.db").arg(++m_files)).toStdString();
    }

    // Asks the database itself instead of the store, so a test sees what the tables really hold.
    // The location matters for SQLite alone, as the PostgreSQL helper knows its own database.
    QByteArray query(bool postgres, const std::string& location, const QString& sql) {
        return postgres ? m_postgres->query(sql)
                        : sqliteQuery(QString::fromStdString(location), sql);
    }

    // Deletes the directory and the SQLite files in it when the test object goes.
    QTemporaryDir m_directory;
    // Made in initTestCase and not with the object, so that a server that doesn't start is
    // reported as a failed test with its message.
    std::unique_ptr<TemporaryPostgres> m_postgres;
    int m_files = 0;
};

// The guiless main sets up a QCoreApplication, so the test runs on machines without a display.
QTEST_GUILESS_MAIN(CountdownRemovalTest)
#include "tst_countdown_removal.moc"
