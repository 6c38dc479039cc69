#pragma once

#include "http/http_header.h"

#include <QUrl>

namespace http {

// Each throws HttpClientError, before anything is sent, for a request that may not go out.

// An absolute http or https URL with a host.
void checkRequestUrl(const QUrl& url);

// Header names are HTTP tokens; values hold only tab and the codes 32 to 127, so that no value
// can start a header or a request of its own.
void checkRequestHeaders(const HttpHeaders& headers);

} // namespace http
