/*
 * Holds the rules for redirects: which status codes are followed, which target the headers name,
 * how its bytes become a URL and when two URLs share an origin. The functions keep no state
 * between calls. redirectLocation() throws on an unusable answer, and the text it returns has the
 * form that locationReference() takes.
 */
#include "http/redirects.h"

#include "http/http_client_error.h"

#include <string>

namespace http {

namespace {

int effectivePort(const QUrl& url) {
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443
                                                                                           : 80);
}

} // namespace

bool isFollowedRedirect(int statusCode, const QByteArray& method) {
    switch (statusCode) {
    case 303:
        return true;
    case 301:
    case 302:
    case 307:
    case 308:
        return method == "GET";
    default:
        return false;
    }
}

QString redirectLocation(int statusCode, const QStringList& locations) {
    const std::string redirect = "Redirect with status " + std::to_string(statusCode);
    if (locations.isEmpty() || locations.first().isEmpty())
        throw HttpClientError(redirect + " has no location");
    // Each value is compared with the first, so an empty one after a filled one also counts as
    // different.
    for (const QString& location : locations)
        if (location != locations.first())
            throw HttpClientError(redirect + " has " + std::to_string(locations.size()) +
                                  " location headers that differ");
    return locations.first();
}

QUrl locationReference(const QString& location) {
    // The header's bytes came in as Latin-1 code points; QUrl would encode them as UTF-8 again.
    const QByteArray bytes = location.toLatin1();
    // Byte 0xE9 becomes "%E9" and a tab "%09", padded to two digits; "%" itself is 0x25 and passes
    // through, so a "%20" already there is not encoded twice.
    QByteArray encoded;
    encoded.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        if (value <= 0x20 || value >= 0x7f)
            encoded += '%' + QByteArray::number(value, 16).toUpper().rightJustified(2, '0');
        else
            encoded += byte;
    }
    return QUrl::fromEncoded(encoded);
}

bool isSameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           effectivePort(a) == effectivePort(b);
}

} // namespace http
