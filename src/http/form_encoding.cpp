#include "http/form_encoding.h"

#include <QUrl>

namespace http {

namespace {

// QUrl's percent-encoding keeps exactly the unreserved bytes; a form writes a space as "+". A
// "%20" in the text itself is encoded as "%2520", so only spaces become "+".
QByteArray encodeComponent(const QString& text) {
    return QUrl::toPercentEncoding(text).replace("%20", "+");
}

} // namespace

QByteArray encodeForm(const FormFields& fields) {
    QByteArray body;
    for (const auto& [name, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        body += encodeComponent(name);
        body += '=';
        body += encodeComponent(value);
    }
    return body;
}

} // namespace http
