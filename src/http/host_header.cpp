#include "http/host_header.h"

namespace http {

QByteArray hostHeaderValue(const QUrl& url) {
    // The same form as in QUrl::toEncoded(), which is what libcurl is given.
    QByteArray value = url.host(QUrl::FullyEncoded).toLatin1();
    if (value.contains(':'))
        value = '[' + value + ']';
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    const int port = url.port(defaultPort);
    if (port != defaultPort)
        value += ':' + QByteArray::number(port);
    return value;
}

} // namespace http
