#pragma once

#include <QByteArray>
#include <QUrl>

namespace submission {

inline constexpr int maxRedirects = 5;

// A 303 is followed whatever the method; 301, 302, 307 and 308 only once the request has become
// a GET (they answer a POST as they are).
bool isFollowedRedirect(int statusCode, const QByteArray& method);

// Same scheme, host and port (the scheme's default port when the URL names none).
bool isSameOrigin(const QUrl& a, const QUrl& b);

} // namespace submission
