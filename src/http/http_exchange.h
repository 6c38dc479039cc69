#pragma once

#include "http/http_header.h"
#include "http/response_headers.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QUrl>

#include <chrono>
#include <memory>

namespace http {

class Cancellation;

// Who may receive a request. OwnUser: only a server run by this process's user on this machine:
// no proxy, and before the first byte goes out the server's end of the connection must belong to
// our uid (see socket_owner.h); otherwise ForeignServerError, with nothing sent.
enum class Recipient { Any, OwnUser };

struct HttpRequest {
    QByteArray method; // "POST" with a form body, or "GET" with none
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    Recipient recipient = Recipient::Any;
    // The whole exchange must end within this time, unless it is zero.
    std::chrono::milliseconds timeout{0};
    // When set and cancelled, the exchange ends at once, its connection closed.
    std::shared_ptr<Cancellation> cancellation{};
    // A PEM file of every certificate authority to trust, in place of the system's CA directory
    // (libcurl keeps them across requests); empty for the system's.
    QString caFile;
};

struct HttpResponse {
    int statusCode = 0;
    ResponseHeaders headers;
    QByteArray body; // decoded (see answer_body.h)
};

// One HTTP/1.1 request and its answer, on a new handle and a new connection that is closed
// afterwards; redirects are not followed here. The request is checked beforehand (see
// request_checks.h). Throws CaFileError when the request's caFile holds no certificate it can
// use, ConnectionError (or a kind of it) in plain words when no server, or none with a valid
// certificate, could be reached; HttpClientError with curl's message when the exchange fails
// otherwise, and with our own when the body passes its limit or its gzip data is broken;
// CancelledError when the request's cancellation ends it, or was cancelled before it started.
QCoro::Task<HttpResponse> sendRequest(HttpRequest request);

} // namespace http
