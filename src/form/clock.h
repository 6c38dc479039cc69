#pragma once

#include "form/date_value.h"

#include <functional>

// The local clock. Tests fix "now" through the seam below.
DateValue localNow();

// Replaces the clock's source of microseconds since the epoch; an empty function restores the
// system clock.
void setClockForTesting(std::function<qint64()> microsecondsSinceEpoch);
