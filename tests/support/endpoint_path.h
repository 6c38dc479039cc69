#pragma once

#include <QByteArray>
#include <QString>

// The path at which the countdown service takes a new countdown.
inline const QString endpointPath = QStringLiteral("/wizard/clockgen-CF_GPT.php");

// The request line of a submission to that path.
inline QByteArray endpointRequestLine() {
    return "POST " + endpointPath.toUtf8() + " HTTP/1.1";
}
