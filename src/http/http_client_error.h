#pragma once

#include <stdexcept>

namespace http {

// A failure of the HTTP exchange: a request that may not be sent, no connection, TLS, the
// protocol, or a redirect that may not be followed. The message says what went wrong.
class HttpClientError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// No connection could be made: as a rule, nothing listens at the address.
class CouldNotConnectError : public HttpClientError {
public:
    using HttpClientError::HttpClientError;
};

// A request that must reach a server of this user's own found another user's socket, or none it
// could identify, at the other end; nothing was sent.
class ForeignServerError : public HttpClientError {
public:
    using HttpClientError::HttpClientError;
};

// The request was ended by its cancellation (see cancellation.h) before its answer was complete.
class CancelledError : public HttpClientError {
public:
    using HttpClientError::HttpClientError;
};

} // namespace http
