#pragma once

#include <stdexcept>

namespace http {

// A failure of the HTTP exchange: a request that may not be sent, no connection, TLS, the
// protocol, or a redirect that may not be followed. The message says what went wrong.
class HttpClientError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace http
