#include "platform/unhandled_error.h"

#include "platform/console.h"

#include <QString>

#include <stdexcept>

namespace platform {

namespace {

std::function<void(const QString&)> noticeShower;

QString describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

void reportUnhandledError(std::exception_ptr error) {
    if (!error)
        return;
    const QString description = describe(error);
    // One line, whatever the message holds, so that each report stays one line.
    QString text = description;
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"))
        .replace(QLatin1Char('\r'), QLatin1String("\\r"));
    writeStandardErrorLine(QStringLiteral("Unhandled error: %1").arg(text));
    // A person who started the app from a menu sees no standard error.
    if (noticeShower)
        noticeShower(description);
}

void setNoticeShower(std::function<void(const QString&)> show) {
    noticeShower = std::move(show);
}

} // namespace platform
