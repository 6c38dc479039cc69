#pragma once

#include <QByteArray>
#include <QUrl>

namespace http {

// The value of the Host header for a request to this URL, as libcurl would write it: the host in
// ASCII form (an IDN in its Punycode form), an IPv6 address in brackets, and ":port" only when
// the port is not the scheme's default.
QByteArray hostHeaderValue(const QUrl& url);

} // namespace http
