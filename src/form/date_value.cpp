#include "form/date_value.h"

#include <QDateTime>
#include <QTimeZone>

QDate DateValue::calendarDate() const {
    // Round towards minus infinity so that instants before the epoch keep their own day.
    qint64 milliseconds = microsecondsSinceEpoch / 1000;
    if (microsecondsSinceEpoch % 1000 < 0)
        --milliseconds;
    return QDateTime::fromMSecsSinceEpoch(milliseconds, isUtc ? Qt::UTC : Qt::LocalTime).date();
}

DateValue DateValue::localMidnightOf(QDate date) {
    return {QDateTime(date, QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch() * 1000, false};
}
