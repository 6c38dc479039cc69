/*
 * Turns the text of an environment variable into a port number. The parsing is apart from the
 * lookup, so it works on any text; an unset variable arrives as an empty one and gives the
 * default.
 */
#include "submission/service_port.h"

#include "submission/local_service_error.h"

namespace submission {

int servicePortFrom(const QString& value) {
    if (value.isEmpty())
        return defaultServicePort;
    // Written one way only, so that one port has one spelling.
    bool isDigits = value.size() <= 5 && !value.startsWith(QLatin1Char('0'));
    for (const QChar c : value)
        isDigits = isDigits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    // At most five digits always fit an int: "99999" converts and fails the range check, while
    // "080" and "+80" become 0 and fail it too.
    const int port = isDigits ? value.toInt() : 0;
    if (port < 1 || port > 65535)
        throw LocalServiceError(
            QStringLiteral("NORTAVEL_SERVICE_PORT must be a port number from 1 to 65535, not "
                           "\"%1\"")
                .arg(value.left(40))
                .toStdString());
    return port;
}

int servicePort() {
    return servicePortFrom(qEnvironmentVariable("NORTAVEL_SERVICE_PORT"));
}

} // namespace submission
