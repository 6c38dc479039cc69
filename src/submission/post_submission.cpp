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

    // A GET after a redirect carries the same headers as the request it answers.
    headers.append({QStringLiteral("content-type"),
                    QStringLiteral("application/x-www-form-urlencoded; charset=utf-8")});
    HttpRequest request{"POST", url, headers, encodeForm(fields)};
    QList<QUrl> visited;
    for (;;) {
        HttpResponse response = co_await sendRequest(request);
        if (!isFollowedRedirect(response.statusCode, request.method))
            co_return SubmissionAnswer{response.statusCode, response.headers.joined(),
                                       std::move(response.body)};

        const QString location = redirectLocation(
            response.statusCode, response.headers.values(QStringLiteral("location")));
        if (visited.size() == maxRedirects)
            throw HttpClientError("More than " + std::to_string(maxRedirects) + " redirects");
        const QUrl target =
            request.url.resolved(locationReference(location)).adjusted(QUrl::RemoveFragment);
        if (visited.contains(target))
            throw HttpClientError("Redirect loop at " + target.toDisplayString().toStdString());
        checkRequestUrl(target);
        visited.append(target);

        request = HttpRequest{"GET", target, headersForTarget(headers, url, target), {}};
    }
}

} // namespace submission
