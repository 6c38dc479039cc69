/*
 * Refuses a request whose URL or headers may not go out, by throwing at the first rule it breaks.
 * Both checks only read their argument and return nothing, so a normal return is the sign that it
 * passed.
 */
#include "http/request_checks.h"

#include "http/http_client_error.h"

#include <algorithm>

namespace http {

namespace {

bool isTokenCharacter(QChar c) {
    // Despite the name, these are the punctuation characters allowed inside a token, next to ASCII
    // letters and digits.
    static const QString separators = QStringLiteral("!#$%&'*+-.^_`|~");
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || separators.contains(c);
}

bool isValueCharacter(QChar c) {
    return c == QLatin1Char('\t') || (c.unicode() >= 32 && c.unicode() <= 127);
}

} // namespace

void checkRequestUrl(const QUrl& url) {
    if (!url.isValid())
        throw HttpClientError("Invalid URL: " + url.errorString().toStdString());
    const QString scheme = url.scheme().toLower();
    // A relative reference such as "/path" can be valid for QUrl but has an empty scheme, so it is
    // refused here.
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        throw HttpClientError("Unsupported URL scheme: " + url.toDisplayString().toStdString());
    if (url.host().isEmpty())
        throw HttpClientError("No host in URL: " + url.toDisplayString().toStdString());
}

void checkRequestHeaders(const HttpHeaders& headers) {
    for (const HttpHeader& header : headers) {
        // The test for an empty name is needed because all_of is true for an empty range; for the
        // same reason an empty value passes below.
        if (header.name.isEmpty() ||
            !std::all_of(header.name.begin(), header.name.end(), isTokenCharacter))
            throw HttpClientError("Invalid header name: " + header.name.toStdString());
        // The value itself stays out of the message: it may be a secret.
        if (!std::all_of(header.value.begin(), header.value.end(), isValueCharacter))
            throw HttpClientError("Invalid character in the value of header " +
                                  header.name.toStdString());
    }
}

} // namespace http
