#include "platform/display_settings.h"

#include <QLocale>
#include <QVariant>
#include <QWidget>

namespace platform {

namespace {
const char* const overrideProperty = "alwaysUse24HourFormatOverride";

std::optional<bool>& hostPreferenceForTesting() {
    static std::optional<bool> preference;
    return preference;
}
} // namespace

DisplaySettings DisplaySettings::of(const QWidget* context) {
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        const QVariant forced = w->property(overrideProperty);
        if (forced.isValid())
            return {forced.toBool()};
    }
    return {hostPrefers24HourClock()};
}

void overrideAlwaysUse24HourFormat(QWidget* scope, bool alwaysUse24HourFormat) {
    scope->setProperty(overrideProperty, alwaysUse24HourFormat);
}

bool isTwentyFourHourFormat(const QString& timeFormat) {
    // Qt's own markers are a and A (AP, ap, Ap, aP, A, a). Qt takes some formats straight from
    // CLDR and keeps its day-period letters b and B (zh_TW: "Bh:mm").
    const QString dayPeriodMarkers = QStringLiteral("aAbB");
    bool quoted = false;
    for (const QChar c : timeFormat) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        else if (!quoted && dayPeriodMarkers.contains(c))
            return false;
    }
    return true;
}

bool hostPrefers24HourClock() {
    if (hostPreferenceForTesting())
        return *hostPreferenceForTesting();
    return isTwentyFourHourFormat(QLocale::system().timeFormat(QLocale::ShortFormat));
}

void setHostPrefers24HourClockForTesting(std::optional<bool> preference) {
    hostPreferenceForTesting() = preference;
}

} // namespace platform
