#pragma once

#include "http/http_exchange.h"
#include "http/http_header.h"
#include "submission/submission_types.h"

#include <QCoro/QCoroTask>
#include <QUrl>

#include <memory>

namespace submission {

// Posts the form-encoded fields with the given extra headers to url and yields the final
// answer. A 303 is followed by a GET with no body to its location (and, from then on, 301,
// 302, 307 and 308 too), at most 5 times; the api-key header goes only to the original scheme,
// host and port. 301, 302, 307 and 308 answer the POST as they are. Throws HttpClientError when
// the request may not be sent (no http(s) URL with a host, a header value with a control
// character), on a failed exchange, and on a redirect that may not be followed. Every request of
// the chain goes only to the given recipient, and trusts the certificate authorities of caFile
// besides the system's. The cancellation, when given, ends the chain with http::CancelledError.
QCoro::Task<SubmissionAnswer> postSubmission(QUrl url, http::HttpHeaders headers,
                                             SubmissionFields fields,
                                             http::Recipient recipient = http::Recipient::Any,
                                             std::shared_ptr<http::Cancellation> cancellation = {},
                                             QString caFile = {});

} // namespace submission
