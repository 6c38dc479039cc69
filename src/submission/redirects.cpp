/*
 * Decides which status codes lead to another request and whether two URLs share an origin. Both
 * functions depend on their arguments alone.
 */
#include "submission/redirects.h"

namespace submission {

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

bool isSameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           effectivePort(a) == effectivePort(b);
}

} // namespace submission
