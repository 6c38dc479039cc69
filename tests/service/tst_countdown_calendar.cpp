/*
 * Tests the .ics file that the service offers for each countdown. Two service processes are shared
 * by all tests, one with the time zone Europe/Lisbon and one without a zone. calendarOf() posts a
 * countdown over HTTP, takes the page's URL from the answer and fetches the calendar beside it.
 * parsed() then checks the raw lines before libical reads them, and the tests compare the event
 * with what was posted.
 */
#include "service_process.h"

#include <httplib.h>
#include <libical/ical.h>

#include <QDateTime>
#include <QTimeZone>
#include <QUrl>
#include <QtTest>

#include <memory>

namespace {

// The service gets this key through its environment, and the requests that create countdowns send
// it in their Api-Key header.
constexpr const char* key = "calendar-test-key";

// The status stays 0 when the countdown could not be made or the calendar request got no answer,
// so a test's check for 200 fails in those cases too.
struct Fetched {
    QString pageUrl;
    int status = 0;
    std::string type;
    std::string body;
};

// The calendar, freed with its components.
struct CalendarDeleter {
    // Freeing the calendar frees its events and properties as well, so pointers taken from it are
    // valid only while the Calendar lives.
    void operator()(icalcomponent* calendar) const { icalcomponent_free(calendar); }
};
using Calendar = std::unique_ptr<icalcomponent, CalendarDeleter>;

// A missing property gives a null QString, which compares equal to an empty one. The row without a
// message therefore passes whether the description is empty or absent.
QString text(const char* value) {
    return value ? QString::fromUtf8(value) : QString();
}

} // namespace

// The countdowns' calendar files of the real service, read by libical as a calendar reads them.
class CountdownCalendarTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ServiceProcess> m_zoned;
    std::unique_ptr<ServiceProcess> m_unzoned;

    // TZ is fixed to UTC so that the zone of the machine has no influence: a Lisbon offset in a
    // result can only come from --time-zone.
    static std::unique_ptr<ServiceProcess> started(const QStringList& arguments) {
        QProcessEnvironment environment = ServiceProcess::environmentWithKey(key);
        environment.insert("TZ", "UTC");
        return std::make_unique<ServiceProcess>(
            NORTAVEL_SERVICE_EXECUTABLE,
            QStringList{"--in-memory", "--access-log", "off"} + arguments, environment);
    }

    // Makes a countdown on `service` and fetches its calendar file.
    static Fetched calendarOf(ServiceProcess& service, const QString& name, const QString& message,
                              const QString& date, const QString& time) {
        const QUrl base(service.baseUrl());
        httplib::Client client(base.host().toStdString(), base.port());
        // Percent-encoding keeps characters such as "&", "=" and line breaks from being read as
        // part of the form. The date goes in as it is, since the tests pass only digits and
        // hyphens.
        const QByteArray body = "name_form=" + QUrl::toPercentEncoding(name) +
                                "&message_form=" + QUrl::toPercentEncoding(message) +
                                "&date_form=" + date.toUtf8() +
                                "&time_form=" + QUrl::toPercentEncoding(time);
        const auto created = client.Post(endpointPath.toStdString(), {{"Api-Key", key}},
                                         body.toStdString(), "application/x-www-form-urlencoded");
        Fetched fetched;
        if (!created || created->status != 200) {
            return fetched;
        }
        fetched.pageUrl = QString::fromStdString(created->body).trimmed();
        // The client already holds the host and port, so only the path of the page's URL is used.
        const auto calendar = client.Get(QUrl(fetched.pageUrl).path().toStdString() + ".ics");
        if (calendar) {
            fetched.status = calendar->status;
            fetched.type = calendar->get_header_value("Content-Type");
            fetched.body = calendar->body;
        }
        return fetched;
    }

    // Every line ends in CRLF and has at most 75 octets; the calendar is parsed.
    static Calendar parsed(const std::string& body) {
        // The raw bytes are checked here because a parser may accept lines that break the format.
        // For "AB\r\nC\r\n" the first line is 0 to 2, the next starts at 4, and the loop ends at
        // 7, the body's size. The 75 octets do not count the CRLF, and a lone line feed inside a
        // line is refused.
        std::size_t start = 0;
        while (start < body.size()) {
            const std::size_t end = body.find("\r\n", start);
            if (end == std::string::npos || end - start > 75 ||
                body.substr(start, end - start).find('\n') != std::string::npos) {
                qWarning() << "a line too long or not ended by CRLF at octet" << start;
                return nullptr;
            }
            start = end + 2;
        }
        return Calendar(icalparser_parse_string(body.c_str()));
    }

private Q_SLOTS:
    // Qt Test runs this once before the tests and skips them all if it fails, so they can use both
    // processes without checking them.
    void initTestCase() {
        m_zoned = started({"--time-zone", "Europe/Lisbon"});
        QVERIFY2(!m_zoned->baseUrl().isEmpty(), m_zoned->errors().constData());
        m_unzoned = started({});
        QVERIFY2(!m_unzoned->baseUrl().isEmpty(), m_unzoned->errors().constData());
    }

    void carriesTheCountdownIntact_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");

        QTest::newRow("plain") << "Launch call"
                               << "Bring snacks.";
        QTest::newRow("commas and semicolons") << "Tom, Jerry; and co."
                                               << "a,b;c,,;;";
        // These are raw strings: "\n" here is a backslash and an "n", and must not come back as a
        // line break. The next row has real line breaks, which must come back as such.
        QTest::newRow("backslashes") << R"(C:\Users\n \, \;)"
                                     << R"(\\server\share\n)";
        QTest::newRow("line breaks") << "Launch"
                                     << "First line\nsecond line\n\nlast";
        // Not ending in a space: libical drops the spaces that end a value.
        QTest::newRow("long non-ASCII text") << QString("Fête à São Paulo — ").repeated(8) + "fin"
                                             << QString("Ünïcödé 😀 ☃ 東京 ").repeated(40) + "終";
        QTest::newRow("no message") << "Launch"
                                    << "";
    }

    void carriesTheCountdownIntact() {
        QFETCH(QString, name);
        QFETCH(QString, message);

        const Fetched fetched = calendarOf(*m_zoned, name, message, "2027-07-01", "9:30 AM");
        QCOMPARE(fetched.status, 200);
        QCOMPARE(QString::fromStdString(fetched.type), "text/calendar; charset=utf-8");
        const Calendar calendar = parsed(fetched.body);
        QVERIFY2(calendar, fetched.body.c_str());
        // The version is read only if the property exists; otherwise the comparison gets an empty
        // text and fails.
        QCOMPARE(text(icalcomponent_get_first_property(calendar.get(), ICAL_VERSION_PROPERTY)
                          ? icalproperty_get_version(icalcomponent_get_first_property(
                                calendar.get(), ICAL_VERSION_PROPERTY))
                          : nullptr),
                 "2.0");
        QVERIFY(icalcomponent_get_first_property(calendar.get(), ICAL_PRODID_PROPERTY));
        QCOMPARE(icalcomponent_count_components(calendar.get(), ICAL_VEVENT_COMPONENT), 1);
        icalcomponent* event =
            icalcomponent_get_first_component(calendar.get(), ICAL_VEVENT_COMPONENT);

        const icaltimetype start = icalcomponent_get_dtstart(event);
        // With a zone the start is written in UTC. Lisbon is one hour ahead in July, so 9:30 AM
        // becomes 8:30.
        QVERIFY(icaltime_is_utc(start));
        // 9:30 summer time in Lisbon.
        QCOMPARE(QDateTime::fromSecsSinceEpoch(icaltime_as_timet(start), QTimeZone::utc()),
                 QDateTime(QDate(2027, 7, 1), QTime(8, 30), QTimeZone::utc()));
        QCOMPARE(text(icalcomponent_get_summary(event)), name);
        QCOMPARE(text(icalcomponent_get_description(event)), message);
        icalproperty* url = icalcomponent_get_first_property(event, ICAL_URL_PROPERTY);
        QVERIFY(url);
        QCOMPARE(text(icalproperty_get_url(url)), fetched.pageUrl);
        QVERIFY(!text(icalcomponent_get_uid(event)).isEmpty());
        QVERIFY(!icaltime_is_null_time(icalcomponent_get_dtstamp(event)));

        // The same bytes every time: a calendar that imports it twice sees one event.
        const QUrl page(fetched.pageUrl);
        httplib::Client client(page.host().toStdString(), page.port());
        const auto again = client.Get(page.path().toStdString() + ".ics");
        QVERIFY(again);
        // Equal bytes also show that the UID and the time stamp do not change from one request to
        // the next.
        QCOMPARE(again->body, fetched.body);
    }

    void floatsWithoutAZone() {
        // The time is given in 24-hour form here, and the countdown is accepted as it is with
        // "9:30 AM" above.
        const Fetched fetched = calendarOf(*m_unzoned, "Launch", "", "2027-07-01", "21:15");
        QCOMPARE(fetched.status, 200);
        const Calendar calendar = parsed(fetched.body);
        QVERIFY2(calendar, fetched.body.c_str());
        const icaltimetype start = icalcomponent_get_dtstart(
            icalcomponent_get_first_component(calendar.get(), ICAL_VEVENT_COMPONENT));
        // The wall-clock moment in whatever zone the calendar is in.
        QVERIFY(!icaltime_is_utc(start));
        QVERIFY(icaltime_get_timezone(start) == nullptr);
        // A UTC time would end in "Z"; without it and without a zone, the start is a floating time
        // that keeps the digits posted.
        QCOMPARE(QString::fromUtf8(icaltime_as_ical_string(start)), "20270701T211500");
    }

    void answersAsThePageDoesForAnUnknownCountdown() {
        const QUrl base(m_zoned->baseUrl());
        httplib::Client client(base.host().toStdString(), base.port());
        // No test creates a countdown with this id. The calendar's address must give 404 with the
        // very body the page's address gives.
        const std::string id(32, 'a');
        const auto page = client.Get("/countdown/" + id);
        const auto calendar = client.Get("/countdown/" + id + ".ics");
        QVERIFY(page && calendar);
        QCOMPARE(calendar->status, 404);
        QCOMPARE(calendar->body, page->body);
    }
};

QTEST_GUILESS_MAIN(CountdownCalendarTest)
#include "tst_countdown_calendar.moc"
