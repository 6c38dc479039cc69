#pragma once

#include <QList>
#include <QString>

namespace http {

// An extra request header, as the program names it (sent with a lower-case name).
struct HttpHeader {
    QString name;
    QString value;
};
using HttpHeaders = QList<HttpHeader>;

} // namespace http
