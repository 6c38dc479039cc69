#pragma once

#include <QByteArray>
#include <QStringList>
#include <QUrl>

namespace http {

inline constexpr int maxRedirects = 5;

// A 303 is followed whatever the method; 301, 302, 307 and 308 only once the request has become
// a GET (they answer a POST as they are).
bool isFollowedRedirect(int statusCode, const QByteArray& method);

// The target named by a redirect's Location headers (values decoded byte for byte). Several
// headers must name the same target, as a repeat of one header would; throws HttpClientError
// when there is none, when it is empty, or when they differ.
QString redirectLocation(int statusCode, const QStringList& locations);

// The Location value as a URL reference: its bytes as sent, with every byte outside printable
// ASCII percent-encoded once (escapes already in it stay as they are).
QUrl locationReference(const QString& location);

// Same scheme, host and port (the scheme's default port when the URL names none).
bool isSameOrigin(const QUrl& a, const QUrl& b);

} // namespace http
