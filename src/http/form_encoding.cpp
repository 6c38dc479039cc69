#include "http/form_encoding.h"

#include <QUrl>

namespace http {

namespace {

QByteArray encoded(const QString& text) {
    // Qt leaves exactly the unreserved bytes as they are; spaces are left for the "+" step.
    return QUrl::toPercentEncoding(text, QByteArrayLiteral(" ")).replace(' ', '+');
}

} // namespace

QByteArray encodeForm(const FormFields& fields) {
    QByteArray body;
    for (const auto& [key, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        body += encoded(key) + '=' + encoded(value);
    }
    return body;
}

} // namespace http
