/*
 * Runs a submission to its end and folds either the answer or the HttpClientError into one
 * Outcome, so that tests compare plain values instead of catching exceptions.
 */
#include "exchange_fixture.h"

#include "await_task.h"

#include "http/http_client_error.h"
#include "submission/post_submission.h"

using namespace http;
using namespace submission;

namespace exchange_fixture {

HttpHeaders apiKeyHeader(const QString& value) {
    return {{QStringLiteral("Api-Key"), value}};
}

SubmissionFields exampleFields() {
    return {{QStringLiteral("name_form"), QString()},
            {QStringLiteral("date_form"), QStringLiteral("2025-12-31")},
            {QStringLiteral("time_form"), QStringLiteral("11:30 PM")},
            {QStringLiteral("message_form"), QStringLiteral("See you!")}};
}

Outcome finish(QCoro::Task<SubmissionAnswer> task) {
    try {
        return {awaitTask(std::move(task)), {}, {}};
    } catch (const HttpClientError& error) {
        Outcome outcome{std::nullopt, QString::fromUtf8(error.what()), {}};
        try {
            // Does nothing when the error carries no nested exception, so libraryText stays empty;
            // a nested exception of a type other than LibraryText leaves finish() instead of
            // becoming an Outcome.
            std::rethrow_if_nested(error);
        } catch (const LibraryText& nested) {
            outcome.libraryText = QString::fromUtf8(nested.what());
        }
        return outcome;
    }
}

Outcome post(const QUrl& url, const HttpHeaders& headers, const SubmissionFields& fields) {
    return finish(postSubmission(url, headers, fields));
}

} // namespace exchange_fixture
