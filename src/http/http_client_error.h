#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace http {

// A failure of the HTTP exchange: a request that may not be sent, no connection, TLS, the
// protocol, or a redirect that may not be followed. The message says what went wrong.
class HttpClientError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// No server could be reached at the request's address, or none that proved by its certificate to
// be the one named. The message says why in plain words, naming the host and port; libcurl's own
// text is nested in it (see throwWithLibraryText).
class ConnectionError : public HttpClientError {
public:
    using HttpClientError::HttpClientError;
};

// No connection could be made: as a rule, nothing listens at the address.
class CouldNotConnectError : public ConnectionError {
public:
    using ConnectionError::ConnectionError;
};

// The server's certificate is not signed by a certificate authority that the client trusts.
class UntrustedCertificateError : public ConnectionError {
public:
    using ConnectionError::ConnectionError;
};

// The request's file of certificate authorities holds none that libcurl could load.
class CaFileError : public HttpClientError {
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

// What libcurl itself said about a failure: for standard error, where the unhandled-error
// report writes each nested exception after the message.
class LibraryText : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws `error` with libcurl's own text nested in it (std::nested_exception).
template <typename Error>
[[noreturn]] void throwWithLibraryText(const Error& error, const std::string& libraryText) {
    try {
        throw LibraryText("libcurl: " + libraryText);
    } catch (const LibraryText&) {
        std::throw_with_nested(error);
    }
}

// Throws `error` in place of `cause`, with what was nested in `cause` nested in it.
template <typename Error>
[[noreturn]] void throwKeepingLibraryText(const Error& error, const std::exception& cause) {
    try {
        std::rethrow_if_nested(cause);
    } catch (...) {
        std::throw_with_nested(error);
    }
    throw error;
}

} // namespace http
