/*
 * Runs the service executable with a chosen zone and TZ, sends it a countdown form over HTTP, and
 * compares the answer and the record in the database file with a moment worked out beforehand. A
 * test calls start(), then create(); the first test ends with stored(), which shuts the service
 * down before it opens the SQLite file. The tests share one process slot and one database path, so
 * start() clears both before it begins again. The second test sets TZ and the given zone 17 hours
 * apart, to show which of them decides what is past.
 */
#include "service_process.h"
#include "store/sqlite_store.h"

#include <httplib.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrl>
#include <QtTest>

#include <memory>

namespace {

// Goes both into the service's environment and into the Api-Key header, so the two sides agree.
constexpr const char* key = "zone-test-key";

// What one submitted form led to. id and page stay empty unless the status is 200; a status of -1
// means that no HTTP answer came.
struct Created {
    int status = 0;
    std::string id;
    QString page;
};

// Returns the first capture group of the first match, so `pattern` needs one. Without a match the
// result is empty, and the caller's comparison with the expected text fails.
QString attribute(const QString& page, const QString& pattern) {
    return QRegularExpression(pattern).match(page).captured(1);
}

} // namespace

// Dates and times read in the zone the service was given, against the real executable: the
// instant it stores, the one it checks against now and the one its page counts down to agree.
class ServiceTimeZoneTest : public QObject {
    Q_OBJECT

private:
    // Declared before m_service and so destroyed after it: the process object goes before the
    // directory that holds its database.
    QTemporaryDir m_directory;
    std::unique_ptr<ServiceProcess> m_service;

    QString databasePath() const { return m_directory.filePath("countdowns.db"); }

    // A service on a database file of its own, with --time-zone `zone` unless it is empty and
    // TZ set to `serviceZone`.
    bool start(const QString& zone, const QString& serviceZone = "UTC") {
        // The previous process goes first, since it works on the file removed next. Without the
        // removal a row would begin with the countdowns of the row before.
        m_service.reset();
        QFile::remove(databasePath());
        QProcessEnvironment environment = ServiceProcess::environmentWithKey(key);
        environment.insert("TZ", serviceZone);
        QStringList arguments{"--database", databasePath(), "--access-log", "off"};
        if (!zone.isEmpty()) {
            arguments << "--time-zone" << zone;
        }
        m_service =
            std::make_unique<ServiceProcess>(NORTAVEL_SERVICE_EXECUTABLE, arguments, environment);
        return !m_service->baseUrl().isEmpty();
    }

    Created create(const QString& date, const QString& time) {
        const QUrl base(m_service->baseUrl());
        httplib::Client client(base.host().toStdString(), base.port());
        // The time has characters that a form body must escape: "9:30 AM" is sent as 9%3A30%20AM.
        // The date is digits and hyphens and needs no escaping.
        const std::string body = "name_form=Call&message_form=&date_form=" + date.toStdString() +
                                 "&time_form=" + QUrl::toPercentEncoding(time).toStdString();
        const auto answer = client.Post(endpointPath.toStdString(), {{"Api-Key", key}}, body,
                                        "application/x-www-form-urlencoded");
        Created created;
        if (!answer || answer->status != 200) {
            // -1 is no HTTP status, so it equals neither the 200 nor the 400 that the tests
            // expect.
            created.status = answer ? answer->status : -1;
            return created;
        }
        created.status = answer->status;
        // The body is the new page's address. White space around it is cut off so that it cannot
        // end up in the id, which is the part after the last slash.
        const QUrl page(QString::fromStdString(answer->body).trimmed());
        created.id = page.path().section('/', -1).toStdString();
        const auto shown = client.Get(page.path().toStdString());
        // A failed fetch leaves the page empty while the status stays 200; the checks on the
        // page's text then report it.
        created.page = shown ? QString::fromStdString(shown->body) : QString();
        return created;
    }

    // The countdown as the database file keeps it, read once the service has ended.
    std::optional<service::Countdown> stored(const std::string& id) {
        // m_service is null from here on, so another create() needs a start() first.
        m_service.reset();
        service::SqliteStore store(databasePath().toStdString());
        return store.find(id);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_directory.isValid()); }

    void readsTheMomentInTheZone_data() {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("instant"); // empty: the wall-clock moment, without a zone
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("label");

        // Lisbon is still at UTC+0 on this day, so the wall clock and the instant read alike. The
        // rows also mix 12-hour and 24-hour input, and the shown text keeps the form that was
        // typed.
        QTest::newRow("ordinary moment") << "Europe/Lisbon"
                                         << "2027-03-14"
                                         << "9:30 AM"
                                         << "2027-03-14T09:30:00Z"
                                         << "Sunday, March 14, 2027 at 9:30 AM"
                                         << "Lisbon time";
        // Clocks go from 01:00 to 02:00: the offset before the gap, so 02:30 summer time.
        QTest::newRow("skipped hour") << "Europe/Lisbon"
                                      << "2027-03-28"
                                      << "1:30 AM"
                                      << "2027-03-28T01:30:00Z"
                                      << "Sunday, March 28, 2027 at 2:30 AM"
                                      << "Lisbon time";
        // Clocks go from 02:00 back to 01:00: the first 01:30, still summer time.
        QTest::newRow("repeated hour") << "Europe/Lisbon"
                                       << "2027-10-31"
                                       << "01:30"
                                       << "2027-10-31T00:30:00Z"
                                       << "Sunday, October 31, 2027 at 01:30"
                                       << "Lisbon time";
        // Tokyo is at UTC+9 all year: 18:00 there is 09:00Z.
        QTest::newRow("zone without summer time") << "Asia/Tokyo"
                                                  << "2027-07-01"
                                                  << "18:00"
                                                  << "2027-07-01T09:00:00Z"
                                                  << "Thursday, July 1, 2027 at 18:00"
                                                  << "Tokyo time";
        // Summer time from November until 2019 would have made it 14:00Z.
        QTest::newRow("Sao Paulo, no summer time since 2019")
            << "America/Sao_Paulo"
            << "2027-11-07"
            << "12:00 PM"
            << "2027-11-07T15:00:00Z"
            << "Sunday, November 7, 2027 at 12:00 PM"
            << "Sao Paulo time";
        // UTC+3 since October 2014; the rules of 2011 to 2014 would have made it 08:00Z.
        QTest::newRow("Moscow, UTC+3 since 2014") << "Europe/Moscow"
                                                  << "2027-01-15"
                                                  << "12:00"
                                                  << "2027-01-15T09:00:00Z"
                                                  << "Friday, January 15, 2027 at 12:00"
                                                  << "Moscow time";
        // The same date and time as in Lisbon's skipped hour, but with no zone there is no gap to
        // step over: it stays 1:30 AM.
        QTest::newRow("no zone: the wall clock in each viewer's zone")
            << ""
            << "2027-03-28"
            << "1:30 AM"
            << ""
            << "Sunday, March 28, 2027 at 1:30 AM"
            << "in your time zone";
    }

    void readsTheMomentInTheZone() {
        QFETCH(QString, zone);
        QFETCH(QString, date);
        QFETCH(QString, time);
        QFETCH(QString, instant);
        QFETCH(QString, shown);
        QFETCH(QString, label);

        QVERIFY2(start(zone), m_service->errors().constData());
        const Created created = create(date, time);
        QCOMPARE(created.status, 200);

        const QString datetime =
            attribute(created.page, "<time id=\"moment\" datetime=\"([^\"]*)\"");
        // Without a zone the attribute carries no Z or offset, and the time is in 24-hour form
        // whatever was typed: "1:30 AM" on 2027-03-28 becomes 2027-03-28T01:30.
        QCOMPARE(datetime,
                 instant.isEmpty()
                     ? date + "T" +
                           QTime::fromString(time, time.endsWith('M') ? "h:mm AP" : "HH:mm")
                               .toString("HH:mm")
                     : instant);
        QCOMPARE(attribute(created.page, "<time id=\"moment\"[^>]*>([^<]*)</time>"), shown);
        QVERIFY2(created.page.contains("</time> " + label), qPrintable(created.page));
        const QString description =
            attribute(created.page, "<meta property=\"og:description\" content=\"([^\"]*)\"");
        // The description names the zone only when the service was given one; "in your time zone"
        // stands on the page alone.
        QCOMPARE(description, zone.isEmpty() ? shown : shown + " " + label);

        // Comes last because it ends the service; the page was fetched before.
        const auto countdown = stored(created.id);
        QVERIFY(countdown);
        QCOMPARE(QString::fromStdString(countdown->zoneName), zone);
        QCOMPARE(QString::fromStdString(countdown->instantText), instant);
    }

    // The service's own TZ is far from the zone it was given, so that a check in TZ would decide
    // the other way.
    void checksThePastAtTheInstant_data() {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("serviceZone");
        QTest::addColumn<int>("minutesAhead");
        QTest::addColumn<bool>("accepted");

        // At 12:00Z the moment is 13:00Z, 10:00 in Sao Paulo (UTC-3). Read in Kiritimati (UTC+14),
        // 10:00 on that date would be 20:00Z the day before, 16 hours ago.
        QTest::newRow("an hour ahead in the zone, long past in TZ")
            << "America/Sao_Paulo"
            << "Pacific/Kiritimati" << 60 << true;
        // At 12:00Z the moment is 11:00Z, 01:00 the next day in Kiritimati. Read in Sao Paulo,
        // that would be 04:00Z the next day, 16 hours ahead.
        QTest::newRow("an hour ago in the zone, ahead in TZ")
            << "Pacific/Kiritimati"
            << "America/Sao_Paulo" << -60 << false;
    }

    void checksThePastAtTheInstant() {
        QFETCH(QString, zone);
        QFETCH(QString, serviceZone);
        QFETCH(int, minutesAhead);
        QFETCH(bool, accepted);

        QVERIFY2(start(zone, serviceZone), m_service->errors().constData());
        // Worked out from UTC and only then turned into the zone's wall clock, so the zone of the
        // machine running the test has no part in it.
        const QDateTime moment = QDateTime::currentDateTimeUtc()
                                     .addSecs(minutesAhead * 60)
                                     .toTimeZone(QTimeZone(zone.toUtf8()));
        const Created created =
            create(moment.date().toString(Qt::ISODate), moment.time().toString("HH:mm"));
        QCOMPARE(created.status, accepted ? 200 : 400);
        if (accepted) {
            const QDateTime counted = QDateTime::fromString(
                attribute(created.page, "<time id=\"moment\" datetime=\"([^\"]*)\""), Qt::ISODate);
            QVERIFY(counted.isValid());
            // The form takes no seconds, so the counted moment lies up to 59 s before the one
            // meant. Sent at 12:00:40 for an hour ahead, it is 13:00:00: 3560 s away, not 3600.
            QVERIFY2(qAbs(QDateTime::currentDateTimeUtc().secsTo(counted) - minutesAhead * 60) <=
                         60,
                     qPrintable(counted.toString(Qt::ISODate)));
        }
    }
};

QTEST_GUILESS_MAIN(ServiceTimeZoneTest)
#include "tst_service_time_zone.moc"
