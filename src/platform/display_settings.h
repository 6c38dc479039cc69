#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace platform {

// The ambient display settings of a place on screen. The host's 24-hour clock preference applies
// unless a surrounding widget overrides it for its own content.
struct DisplaySettings {
    bool alwaysUse24HourFormat = false;

    static DisplaySettings of(const QWidget* context);
};

// Makes every DisplaySettings::of() inside the scope answer the given 24-hour preference.
void overrideAlwaysUse24HourFormat(QWidget* scope, bool alwaysUse24HourFormat);

// True when a QLocale time format is a 24-hour one: it has no day-period marker (a, A, b or B
// outside quotes).
bool isTwentyFourHourFormat(const QString& timeFormat);

// The host's preference, read from the system locale's short time format.
bool hostPrefers24HourClock();

// Tests fix the host's preference here; std::nullopt goes back to the system locale.
void setHostPrefers24HourClockForTesting(std::optional<bool> preference);

} // namespace platform
