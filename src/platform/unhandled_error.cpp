#include "platform/unhandled_error.h"

#include "platform/console.h"

#include <QString>

#include <stdexcept>

namespace platform {

namespace {

std::function<void(const QString&)> noticeShower;

// What each exception nested in the failure says (a library's own words), in parentheses.
QString nestedTexts(const std::exception& failure) {
    try {
        std::rethrow_if_nested(failure);
    } catch (const std::exception& nested) {
        return QStringLiteral(" (%1)").arg(QString::fromUtf8(nested.what())) + nestedTexts(nested);
    } catch (...) {
    }
    return {};
}

struct Description {
    QString message;
    QString nested;
};

Description describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return {QString::fromUtf8(e.what()), nestedTexts(e)};
    } catch (...) {
        return {QStringLiteral("unknown error"), {}};
    }
}

} // namespace

void reportUnhandledError(std::exception_ptr error) {
    if (!error)
        return;
    const Description description = describe(error);
    // One line, whatever the message holds, so that each report stays one line.
    QString text = description.message + description.nested;
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"))
        .replace(QLatin1Char('\r'), QLatin1String("\\r"));
    writeStandardErrorLine(QStringLiteral("Unhandled error: %1").arg(text));
    // A person who started the app from a menu sees no standard error.
    if (noticeShower)
        noticeShower(description.message);
}

void setNoticeShower(std::function<void(const QString&)> show) {
    noticeShower = std::move(show);
}

} // namespace platform
