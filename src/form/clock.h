#pragma once

#include "form/date_value.h"

#include <functional>

// The local clock. Tests fix "now" through the seam below.
DateValue localNow();

// 24 hours from now: the date a new form starts with, and the earliest the date picker offers.
DateValue oneDayFromNow();

// Replaces the clock's source of microseconds since the epoch; an empty function restores the
// system clock.
void setClockForTesting(std::function<qint64()> microsecondsSinceEpoch);
