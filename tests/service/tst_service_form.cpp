/*
 * Checks, by direct calls and without a server, how a posted form body becomes a countdown:
 * splitting and unescaping pairs, reading the date and time texts, judging whether a wall-clock
 * moment has passed in the service's time zone, and the whole form with its refusals. Most tests
 * are tables: a function whose name ends in _data fills the rows, and Qt Test runs its partner
 * once for each row, where QFETCH takes the values by column name. The process-wide TZ variable is
 * the one thing a test changes outside its own locals, and that test puts it back.
 */
#include "core/wall_clock.h"
#include "http/countdown_form.h"
#include "http/form_decoding.h"

#include <QtTest>

using namespace std::chrono_literals;

namespace {

// Results become QByteArray because Qt Test prints both sides of a failed comparison in that type.
// The length travels with the text, so a NUL byte inside would not cut it short.
QByteArray bytes(const std::string& text) {
    return QByteArray::fromStdString(text);
}

} // namespace

// Each private slot is a test or the table of one. A row must stream its values in column order
// and in the exact column type; a bare string literal would arrive as a QString, hence the
// explicit QByteArray around them.
class ServiceFormTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decodesFormBodies_data() {
        QTest::addColumn<QByteArray>("body");
        // Pairs are laid flat, key then value, so pair i stands at 2i and 2i + 1.
        QTest::addColumn<QByteArrayList>("keysAndValues");

        QTest::newRow("plus is a space")
            << QByteArray("a=New+Year+party") << QByteArrayList{"a", "New Year party"};
        QTest::newRow("percent escapes in both cases")
            << QByteArray("a=50%25+off+%26+more&b=%c3%a9")
            << QByteArrayList{"a", "50% off & more", "b", "\xC3\xA9"};
        // Holds only if the body is split before it is unescaped: decoding %26 first would end the
        // value at "x=y". Likewise %2B must stay a plus, so pluses have to become spaces before
        // the escapes are decoded.
        QTest::newRow("escaped separators stay in the value")
            << QByteArray("m=x%3Dy%26z%2Bw") << QByteArrayList{"m", "x=y&z+w"};
        // The expected literal is broken before "e!" because a C++ hex escape takes as many hex
        // digits as follow; "\x9Fe" would be read as one escape.
        QTest::newRow("UTF-8 bytes") << QByteArray("n=Gr%C3%BC%C3%9Fe%21")
                                     << QByteArrayList{"n", "Gr\xC3\xBC\xC3\x9F"
                                                            "e!"};
        // A key without an equals sign gives the same pair as a key with an empty value.
        QTest::newRow("empty value and bare key")
            << QByteArray("name_form=&flag") << QByteArrayList{"name_form", "", "flag", ""};
        QTest::newRow("empty segments skipped")
            << QByteArray("&a=1&&b=2&") << QByteArrayList{"a", "1", "b", "2"};
        QTest::newRow("escaped key") << QByteArray("na%6De=x") << QByteArrayList{"name", "x"};
        QTest::newRow("second equals sign belongs to the value")
            << QByteArray("a=b=c") << QByteArrayList{"a", "b=c"};
    }

    void decodesFormBodies() {
        QFETCH(QByteArray, body);
        QFETCH(QByteArrayList, keysAndValues);

        QByteArrayList decoded;
        // Comparing one flat list checks the number and the order of the pairs as well as their
        // texts.
        for (const service::FormPair& pair : service::decodeFormBody(body.toStdString())) {
            decoded << bytes(pair.key) << bytes(pair.value);
        }
        QCOMPARE(decoded, keysAndValues);
    }

    void rejectsBrokenPercentEscapes_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("percent at the end") << QByteArray("a=1%");
        QTest::newRow("one digit") << QByteArray("a=%4");
        QTest::newRow("not hexadecimal") << QByteArray("a=%G1");
        // A lenient number reader such as strtol would take "+1" as 1, so both characters after
        // the percent sign must be checked as digits.
        QTest::newRow("plus inside") << QByteArray("a=%+1&b=2");
        QTest::newRow("in a key") << QByteArray("%zz=1");
    }

    void rejectsBrokenPercentEscapes() {
        QFETCH(QByteArray, body);
        QVERIFY_THROWS_EXCEPTION(service::BadRequest, service::decodeFormBody(body.toStdString()));
    }

    void parsesDateTexts_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("day");

        // Rows marked invalid still carry zeros, since a row has to fill all columns; the test
        // does not fetch them.
        QTest::newRow("ordinary day") << QByteArray("2025-03-07") << true << 2025 << 3 << 7;
        // 2028 is divisible by 4 and has a February 29; 2025, below, is not.
        QTest::newRow("leap day") << QByteArray("2028-02-29") << true << 2028 << 2 << 29;
        QTest::newRow("last day of the year")
            << QByteArray("2025-12-31") << true << 2025 << 12 << 31;
        QTest::newRow("February 29 of a common year")
            << QByteArray("2025-02-29") << false << 0 << 0 << 0;
        QTest::newRow("April 31") << QByteArray("2025-04-31") << false << 0 << 0 << 0;
        QTest::newRow("month 13") << QByteArray("2025-13-01") << false << 0 << 0 << 0;
        QTest::newRow("month 0") << QByteArray("2025-00-10") << false << 0 << 0 << 0;
        QTest::newRow("day 0") << QByteArray("2025-01-00") << false << 0 << 0 << 0;
        QTest::newRow("month without zero") << QByteArray("2025-3-07") << false << 0 << 0 << 0;
        QTest::newRow("two-digit year") << QByteArray("25-03-07") << false << 0 << 0 << 0;
        QTest::newRow("slashes") << QByteArray("2025/03/07") << false << 0 << 0 << 0;
        QTest::newRow("day first") << QByteArray("07-03-2025") << false << 0 << 0 << 0;
        QTest::newRow("trailing blank") << QByteArray("2025-03-07 ") << false << 0 << 0 << 0;
        // Ten characters long, like a valid date, so a check of the length and the two hyphens
        // would let it through; the year must be four digits.
        QTest::newRow("signed year") << QByteArray("+025-03-07") << false << 0 << 0 << 0;
        QTest::newRow("empty") << QByteArray("") << false << 0 << 0 << 0;
    }

    void parsesDateTexts() {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);

        const auto date = service::parseDateText(text.toStdString());
        // Comes before any use of the date: QCOMPARE leaves the function on a mismatch, so an
        // empty result is not dereferenced below.
        QCOMPARE(date.has_value(), valid);
        if (valid) {
            QFETCH(int, year);
            QFETCH(int, month);
            QFETCH(int, day);
            QCOMPARE(static_cast<int>(date->year()), year);
            // A chrono month converts explicitly to unsigned, not to int, and QCOMPARE wants the
            // same type on both sides, hence two casts.
            QCOMPARE(static_cast<int>(static_cast<unsigned>(date->month())), month);
            QCOMPARE(static_cast<int>(static_cast<unsigned>(date->day())), day);
        }
    }

    void parsesTimeTexts_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");

        // Hour 12 is the odd one of the 12-hour clock: 12 AM is hour 0 and 12 PM stays 12, while
        // the other PM hours gain 12, as 1:05 PM becomes 13:05.
        QTest::newRow("midnight, 12-hour") << QByteArray("12:00 AM") << true << 0 << 0;
        QTest::newRow("morning") << QByteArray("9:05 AM") << true << 9 << 5;
        QTest::newRow("before noon") << QByteArray("11:59 AM") << true << 11 << 59;
        QTest::newRow("noon hour") << QByteArray("12:30 PM") << true << 12 << 30;
        QTest::newRow("afternoon") << QByteArray("1:05 PM") << true << 13 << 5;
        QTest::newRow("last minute, 12-hour") << QByteArray("11:59 PM") << true << 23 << 59;
        QTest::newRow("midnight, 24-hour") << QByteArray("00:00") << true << 0 << 0;
        QTest::newRow("morning, 24-hour") << QByteArray("09:05") << true << 9 << 5;
        QTest::newRow("last minute, 24-hour") << QByteArray("23:59") << true << 23 << 59;
        QTest::newRow("hour 24") << QByteArray("24:00") << false << 0 << 0;
        QTest::newRow("minute 60") << QByteArray("9:60 AM") << false << 0 << 0;
        // The two forms differ in the leading zero. Without a period the hour needs two digits, so
        // "09:05" passes and "9:05" does not; with one it is the reverse, "9:05 AM" passes and
        // "09:05 AM" does not.
        QTest::newRow("24-hour without leading zero") << QByteArray("9:05") << false << 0 << 0;
        QTest::newRow("12-hour with leading zero") << QByteArray("09:05 AM") << false << 0 << 0;
        QTest::newRow("hour 13 with PM") << QByteArray("13:00 PM") << false << 0 << 0;
        QTest::newRow("hour 0 with AM") << QByteArray("0:30 AM") << false << 0 << 0;
        QTest::newRow("lower-case period") << QByteArray("9:05 am") << false << 0 << 0;
        QTest::newRow("no space before period") << QByteArray("9:05AM") << false << 0 << 0;
        QTest::newRow("two spaces before period") << QByteArray("9:05  AM") << false << 0 << 0;
        QTest::newRow("one-digit minute") << QByteArray("9:5 AM") << false << 0 << 0;
        QTest::newRow("no colon") << QByteArray("1230") << false << 0 << 0;
        QTest::newRow("empty") << QByteArray("") << false << 0 << 0;
    }

    void parsesTimeTexts() {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);

        const auto time = service::parseTimeText(text.toStdString());
        QCOMPARE(time.has_value(), valid);
        if (valid) {
            QFETCH(int, hour);
            QFETCH(int, minute);
            QCOMPARE(time->hour, hour);
            QCOMPARE(time->minute, minute);
        }
    }

    // Days away or hours away, in zones far from UTC on either side: the same answer as the
    // moment's instant in the zone gives.
    void decidesWhetherAMomentIsPast_data() {
        // Kiritimati is 14 hours ahead of UTC. The sign in Etc names is inverted, so Etc/GMT+12 is
        // 12 hours behind. St. John's adds an offset that is not a whole hour.
        QTest::addColumn<QByteArray>("zone");
        for (const char* zone :
             {"UTC", "Pacific/Kiritimati", "Etc/GMT+12", "Europe/Berlin", "America/St_Johns"}) {
            QTest::newRow(zone) << QByteArray(zone);
        }
    }

    void decidesWhetherAMomentIsPast() {
        QFETCH(QByteArray, zone);
        // qgetenv gives a null array for an unset variable and an empty one for a variable set to
        // nothing; the guard needs the difference to restore either state.
        const QByteArray previous = qgetenv("TZ");
        qputenv("TZ", zone);
        // The C library keeps the zone it read earlier until tzset reads TZ again.
        tzset();
        // A failing QCOMPARE returns early, so the restoring sits in a guard; otherwise later
        // tests would run in this row's zone.
        const auto restore = qScopeGuard([&previous] {
            previous.isNull() ? qunsetenv("TZ") : qputenv("TZ", previous);
            tzset();
        });
        using namespace std::chrono;
        // Around midnight and noon UTC, on a day when Berlin moves its clocks.
        const sys_days day0 = 2030y / 3 / 31;
        for (const sys_seconds now :
             std::initializer_list<sys_seconds>{day0 + 30min, day0 + 12h, day0 + 23h + 45min}) {
            // Five days each way is far more than the largest offset, so the 264 moments for each
            // "now" hold clear pasts, clear futures and the doubtful hours between. On day 0,
            // 02:15 does not exist in Berlin, whose clocks jump from 02:00 to 03:00.
            for (int day = -5; day <= 5; ++day) {
                for (int hour = 0; hour < 24; ++hour) {
                    const service::WallClockMoment moment{
                        year_month_day{floor<days>(now) + days{day}}, {hour, 15}};
                    // The comparison is strict, so a moment equal to now is not past. St. John's
                    // at 21:15, with the summer offset of -2:30, is 23:45 UTC, the third "now".
                    QCOMPARE(service::isInThePast(moment, now),
                             service::inServiceTimeZone(moment) < now);
                }
            }
        }
    }

    // A field that is present but empty is accepted, and an unknown one such as "extra" is
    // ignored. The texts are kept as decoded beside the parsed moment: "11:30 PM" stays so while
    // the hour becomes 23.
    void readsTheFourFields() {
        const service::Countdown countdown = service::parseCountdownForm(
            "name_form=&date_form=2025-12-31&time_form=11%3A30+PM&message_form=See+you%21&extra=1");

        QCOMPARE(bytes(countdown.name), QByteArray());
        QCOMPARE(bytes(countdown.message), QByteArray("See you!"));
        QCOMPARE(bytes(countdown.dateText), QByteArray("2025-12-31"));
        QCOMPARE(bytes(countdown.timeText), QByteArray("11:30 PM"));
        QVERIFY(countdown.moment.date == std::chrono::year{2025} / 12 / 31);
        QCOMPARE(countdown.moment.time.hour, 23);
        QCOMPARE(countdown.moment.time.minute, 30);
        QCOMPARE(bytes(service::isoText(countdown.moment)), QByteArray("2025-12-31T23:30"));
    }

    // Each row spoils one field and leaves the other three good, so the message can come from that
    // field alone.
    void namesTheWrongField_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("error");

        const QByteArray date = "date_form=2030-01-01";
        const QByteArray time = "time_form=10%3A00+AM";
        QTest::newRow("no name") << date + "&" + time + "&message_form=m"
                                 << QByteArray("name_form is missing");
        QTest::newRow("no date") << "name_form=n&" + time + "&message_form=m"
                                 << QByteArray("date_form is missing");
        QTest::newRow("no time") << "name_form=n&" + date + "&message_form=m"
                                 << QByteArray("time_form is missing");
        QTest::newRow("no message")
            << "name_form=n&" + date + "&" + time << QByteArray("message_form is missing");
        QTest::newRow("name twice")
            << "name_form=a&name_form=b&" + date + "&" + time + "&message_form=m"
            << QByteArray("name_form is given more than once");
        QTest::newRow("bad date")
            << "name_form=n&date_form=31.12.2030&" + time + "&message_form=m"
            << QByteArray("date_form must be a calendar date of the form yyyy-MM-dd");
        // An hour out of range gets the same message as a text of the wrong shape.
        QTest::newRow("bad time") << "name_form=n&" + date + "&time_form=25%3A00&message_form=m"
                                  << QByteArray(
                                         "time_form must be a time of the form h:mm AM, h:mm PM or "
                                         "HH:mm");
        // The byte FF occurs nowhere in UTF-8. The rows below use C0 AF, a two-byte spelling of
        // "/", ED A0 80, which is the surrogate U+D800, and C3, a lead byte without its second
        // byte.
        QTest::newRow("name not UTF-8") << "name_form=%FF&" + date + "&" + time + "&message_form=m"
                                        << QByteArray("name_form is not valid UTF-8");
        QTest::newRow("message with an overlong form")
            << "name_form=n&" + date + "&" + time + "&message_form=%C0%AF"
            << QByteArray("message_form is not valid UTF-8");
        QTest::newRow("message with a surrogate")
            << "name_form=n&" + date + "&" + time + "&message_form=%ED%A0%80"
            << QByteArray("message_form is not valid UTF-8");
        QTest::newRow("message cut inside a letter")
            << "name_form=n&" + date + "&" + time + "&message_form=%C3"
            << QByteArray("message_form is not valid UTF-8");
    }

    void namesTheWrongField() {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, error);

        // Caught by hand, since the wording is compared and not just the exception's type.
        try {
            service::parseCountdownForm(body.toStdString());
            QFAIL("the body was accepted");
        } catch (const service::BadRequest& refusal) {
            QCOMPARE(QByteArray(refusal.what()), error);
        }
    }
};

// Makes a main without a GUI application, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(ServiceFormTest)
#include "tst_service_form.moc"
