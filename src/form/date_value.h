#pragma once

#include <QDate>
#include <QtGlobal>

// A date and time of day with microsecond resolution, in local time unless marked UTC.
struct DateValue {
    qint64 microsecondsSinceEpoch = 0;
    bool isUtc = false;

    // Equal: the same microsecond and the same UTC flag.
    friend bool operator==(const DateValue&, const DateValue&) = default;

    // Before: an earlier instant, whatever the UTC flags.
    bool isBefore(const DateValue& other) const {
        return microsecondsSinceEpoch < other.microsecondsSinceEpoch;
    }

    // The calendar date in the value's own zone: local time, or UTC for a UTC value.
    QDate calendarDate() const;

    static DateValue localMidnightOf(QDate date);
};

// A time of day: hour 0-23 and minute 0-59.
struct TimeOfDay {
    int hour = 0;
    int minute = 0;

    friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
};
