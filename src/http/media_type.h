#pragma once

#include <QMap>
#include <QString>
#include <QStringView>

#include <optional>

namespace http {

// A media type as the "content-type" header names it.
struct MediaType {
    QString type;
    QString subtype;
    // Keyed by the lower-cased parameter name; a repeated name keeps its last value.
    QMap<QString, QString> parameters;

    // The value of the named parameter, whatever the case of the name.
    std::optional<QString> parameter(QStringView name) const;
};

// Reads a media type in the strict form the service's header must take (type "/" subtype, then
// ";"-separated name=value parameters; values are tokens or quoted strings). Any other text
// yields no value.
std::optional<MediaType> parseMediaType(QStringView text);

} // namespace http
