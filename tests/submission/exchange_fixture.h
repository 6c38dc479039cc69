#pragma once

#include "http/http_header.h"
#include "submission/submission_types.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>

// What the postSubmission tests share.
namespace exchange_fixture {

inline const QString apiKeyValue = QStringLiteral("abcdefg");

http::HttpHeaders apiKeyHeader(const QString& value = apiKeyValue);

// Empty name, 2025-12-31, 11:30 PM, "See you!": 76 bytes once encoded.
submission::SubmissionFields exampleFields();

// Runs the task to its end on a nested event loop: the answer, or the message of the
// HttpClientError it threw and libcurl's own text nested in it, if any (any other exception
// passes on).
struct Outcome {
    std::optional<submission::SubmissionAnswer> answer;
    QString failure;
    QString libraryText;
};
Outcome finish(QCoro::Task<submission::SubmissionAnswer> task);
Outcome post(const QUrl& url, const http::HttpHeaders& headers = apiKeyHeader(),
             const submission::SubmissionFields& fields = exampleFields());

} // namespace exchange_fixture
