#pragma once

#include "form/date_value.h"

#include <QString>

// "yyyy-MM-dd" of the date's calendar day; a year of more than four digits is written in full.
QString formatDateText(const DateValue& date);

// "h:mm AM" / "h:mm PM" in 12-hour form, "HH:mm" in 24-hour form.
QString formatTimeText(const TimeOfDay& time, bool alwaysUse24HourFormat);
