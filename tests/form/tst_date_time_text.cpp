/*
 * Checks the texts made from a local date and from a time of day, and how a time format string
 * decides between a 12-hour and a 24-hour clock. Qt Test pairs a slot with the one of the same
 * name ending in _data and runs it once per row of that table, fetching the columns by name. The
 * dates are local times, so main sets the time zone before the rows are built.
 */
#include "form/date_time_text.h"
#include "platform/display_settings.h"

#include <QDateTime>
#include <QLocale>
#include <QTest>

#include <ctime>

class DateTimeTextTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void formatsLocalCalendarDate_data();
    void formatsLocalCalendarDate();
    void formatsTimeOfDay_data();
    void formatsTimeOfDay();
    void readsTwentyFourHourPreferenceFromTimeFormat_data();
    void readsTwentyFourHourPreferenceFromTimeFormat();
};

void DateTimeTextTest::formatsLocalCalendarDate_data() {
    QTest::addColumn<QDateTime>("local");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ordinary day") << QDateTime(QDate(2025, 3, 7), QTime(12, 0)) << "2025-03-07";
    QTest::newRow("month and day below ten")
        << QDateTime(QDate(2026, 1, 5), QTime(0, 0)) << "2026-01-05";
    QTest::newRow("last microsecond of the year")
        << QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59, 999)) << "2025-12-31";
    // Years below 1000 are padded with zeros to four digits, so 987 becomes 0987.
    QTest::newRow("year with three digits")
        << QDateTime(QDate(987, 6, 15), QTime(8, 0)) << "0987-06-15";
    QTest::newRow("year above 9999 written in full")
        << QDateTime(QDate(12345, 11, 2), QTime(8, 0)) << "12345-11-02";
    // 23:30 in New York is already the next day in UTC.
    QTest::newRow("late evening west of UTC")
        << QDateTime(QDate(2026, 7, 4), QTime(23, 30)) << "2026-07-04";
}

void DateTimeTextTest::formatsLocalCalendarDate() {
    QFETCH(QDateTime, local);
    QFETCH(QString, expected);
    // The value counts microseconds, so the milliseconds are multiplied by 1000 and 999 more are
    // added. 2025-12-31 23:59:59.999 thus becomes 23:59:59.999999, which must not round up into
    // 2026-01-01.
    const DateValue date{local.toMSecsSinceEpoch() * 1000 + 999, false};
    QCOMPARE(formatDateText(date), expected);
}

void DateTimeTextTest::formatsTimeOfDay_data() {
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<QString>("twelveHour");
    QTest::addColumn<QString>("twentyFourHour");
    // Hours 0 and 12 are where a plain remainder by 12 would print 0: both must read 12, the first
    // with AM and the second with PM.
    QTest::newRow("midnight") << 0 << 0 << "12:00 AM"
                              << "00:00";
    QTest::newRow("minute below ten") << 9 << 5 << "9:05 AM"
                                      << "09:05";
    QTest::newRow("last morning hour") << 11 << 0 << "11:00 AM"
                                       << "11:00";
    QTest::newRow("noon") << 12 << 0 << "12:00 PM"
                          << "12:00";
    QTest::newRow("half past noon") << 12 << 30 << "12:30 PM"
                                    << "12:30";
    QTest::newRow("first afternoon hour") << 13 << 0 << "1:00 PM"
                                          << "13:00";
    QTest::newRow("last minute of the day") << 23 << 59 << "11:59 PM"
                                            << "23:59";
}

void DateTimeTextTest::formatsTimeOfDay() {
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(QString, twelveHour);
    QFETCH(QString, twentyFourHour);
    QCOMPARE(formatTimeText({hour, minute}, false), twelveHour);
    QCOMPARE(formatTimeText({hour, minute}, true), twentyFourHour);
}

void DateTimeTextTest::readsTwentyFourHourPreferenceFromTimeFormat_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("twentyFourHour");
    // The short time formats of real locales, as Qt holds them: AP after or before the hour,
    // and zh_TW's "Bh:mm" with the flexible day period taken over from CLDR.
    const QList<std::pair<const char*, bool>> locales{
        {"en_US", false}, {"en_GB", true},  {"de_DE", true},  {"zh_TW", false},
        {"ko_KR", false}, {"ar_EG", false}, {"hi_IN", false}, {"C", true},
    };
    // The format comes from Qt at run time, so these rows also notice when Qt's own locale data
    // takes a new shape.
    for (const auto& [name, twentyFourHour] : locales)
        QTest::newRow(name) << QLocale(name).timeFormat(QLocale::ShortFormat) << twentyFourHour;
    // Handwritten formats pin down markers whatever the locales above happen to use.
    QTest::newRow("lower-case marker") << "h:mm ap" << false;
    QTest::newRow("mixed-case marker") << "h:mm aP" << false;
    QTest::newRow("single A") << "h:mm A" << false;
    QTest::newRow("CLDR day period b") << "h:mm b" << false;
    // Letters between single quotes are plain text in a Qt time format, so a search for the letter
    // alone would wrongly report a 12-hour clock here.
    QTest::newRow("quoted a is literal text") << "HH'h'mm 'a'" << true;
    QTest::newRow("quoted B is literal text") << "'B'HH:mm" << true;
}

void DateTimeTextTest::readsTwentyFourHourPreferenceFromTimeFormat() {
    QFETCH(QString, format);
    QFETCH(bool, twentyFourHour);
    QCOMPARE(platform::isTwentyFourHourFormat(format), twentyFourHour);
}

int main(int argc, char** argv) {
    // The dates above are read in a zone west of UTC.
    qputenv("TZ", "America/New_York");
    // Setting the variable changes just the environment; tzset makes the C library read it before
    // local times are converted.
    tzset();
    QCoreApplication application(argc, argv);
    DateTimeTextTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_date_time_text.moc"
