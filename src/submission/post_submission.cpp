#include "submission/post_submission.h"

#include "submission/form_encoding.h"
#include "submission/http_client_error.h"
#include "submission/http_exchange.h"
#include "submission/redirects.h"
#include "submission/request_checks.h"

namespace submission {

namespace {

// The key is the service's secret: a redirect to another origin does not get it.
HttpHeaders headersForTarget(HttpHeaders headers, const QUrl& original, const QUrl& target) {
    if (!isSameOrigin(original, target))
        headers.removeIf([](const HttpHeader& header) {
            return header.name.compare(QLatin1String("api-key"), Qt::CaseInsensitive) == 0;
        });
    return headers;
}

} // namespace

QCoro::Task<SubmissionAnswer> postSubmission(QUrl url, HttpHeaders headers,
                                             SubmissionFields fields) {
    checkRequestUrl(url);
    checkRequestHeaders(headers);

    HttpRequest request{"POST", url, headers, encodeForm(fields)};
    QList<QUrl> visited;
    for (;;) {
        SubmissionAnswer answer = co_await sendRequest(request);
        if (!isFollowedRedirect(answer.statusCode, request.method))
            co_return answer;

        const QString location = answer.headers.value(QStringLiteral("location"));
        if (location.isEmpty())
            throw HttpClientError("Redirect with status " + std::to_string(answer.statusCode) +
                                  " has no location");
        if (visited.size() == maxRedirects)
            throw HttpClientError("More than " + std::to_string(maxRedirects) + " redirects");
        const QUrl target = request.url.resolved(QUrl(location)).adjusted(QUrl::RemoveFragment);
        if (visited.contains(target))
            throw HttpClientError("Redirect loop at " + target.toDisplayString().toStdString());
        checkRequestUrl(target);
        visited.append(target);

        request = HttpRequest{"GET", target, headersForTarget(headers, url, target), {}};
    }
}

} // namespace submission
