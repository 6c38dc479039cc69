/*
 * Turns dates and times into fixed text, built by hand from padded numbers so that the user's
 * locale has no influence on it.
 */
#include "form/date_time_text.h"

namespace {
QString zeroPadded(qint64 number, int width) {
    return QStringLiteral("%1").arg(number, width, 10, QLatin1Char('0'));
}
} // namespace

QString formatDateText(const DateValue& date) {
    const QDate day = date.calendarDate();
    const int year = day.year();
    // The sign stays outside the padding: year -44 becomes "-0044". Widening to qint64 first keeps
    // the negation from overflowing.
    const QString yearText =
        year < 0 ? QLatin1Char('-') + zeroPadded(-qint64(year), 4) : zeroPadded(year, 4);
    return yearText + QLatin1Char('-') + zeroPadded(day.month(), 2) + QLatin1Char('-') +
           zeroPadded(day.day(), 2);
}

QString formatTimeText(const TimeOfDay& time, bool alwaysUse24HourFormat) {
    const QString minute = zeroPadded(time.minute, 2);
    if (alwaysUse24HourFormat)
        return zeroPadded(time.hour, 2) + QLatin1Char(':') + minute;
    // Hours 0 and 12 both show as 12: 0:05 gives "12:05 AM", 12:05 gives "12:05 PM" and 13:05
    // gives "1:05 PM".
    const int hourOfPeriod = time.hour % 12 == 0 ? 12 : time.hour % 12;
    const QString period = time.hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
    return QString::number(hourOfPeriod) + QLatin1Char(':') + minute + QLatin1Char(' ') + period;
}
