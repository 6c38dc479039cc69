/*
 * Sends the form as a POST and then follows redirects in a loop, replacing the request with a
 * bodiless GET at each hop until an answer comes that is not a followed redirect. The checks on
 * the URL and headers run before anything is sent, and each redirect target passes the same URL
 * check before it is requested. Recipient, cancellation and CA file are carried unchanged through
 * the chain.
 */
#include "submission/post_submission.h"

#include "http/form_encoding.h"
#include "http/http_client_error.h"
#include "http/http_exchange.h"
#include "http/redirects.h"
#include "http/request_checks.h"
#include "submission/wire_text.h"

namespace submission {

namespace {

// The key is the service's secret: a redirect to another origin does not get it.
http::HttpHeaders headersForTarget(http::HttpHeaders headers, const QUrl& original,
                                   const QUrl& target) {
    if (!http::isSameOrigin(original, target))
        headers.removeIf([](const http::HttpHeader& header) {
            return header.name.compare(wireText(wire::apiKeyHeader), Qt::CaseInsensitive) == 0;
        });
    return headers;
}

} // namespace

QCoro::Task<SubmissionAnswer> postSubmission(QUrl url, http::HttpHeaders headers,
                                             SubmissionFields fields, http::Recipient recipient,
                                             std::shared_ptr<http::Cancellation> cancellation,
                                             QString caFile) {
    http::checkRequestUrl(url);
    http::checkRequestHeaders(headers);

    // A GET after a redirect carries the same headers as the request it answers.
    headers.append({QStringLiteral("content-type"),
                    QStringLiteral("application/x-www-form-urlencoded; charset=utf-8")});
    http::HttpRequest request{"POST",    url, headers,      http::encodeForm(fields),
                              recipient, {},  cancellation, caFile};
    // Holds redirect targets only, not the posted URL, so a 303 back to that same URL is followed
    // once as a GET; a second redirect there counts as a loop.
    QList<QUrl> visited;
    for (;;) {
        QCoro::Task<http::HttpResponse> sending = http::sendRequest(request);
        http::HttpResponse response = co_await std::move(sending);
        if (!http::isFollowedRedirect(response.statusCode, request.method))
            co_return SubmissionAnswer{response.statusCode, response.headers.joined(),
                                       std::move(response.body)};

        const QString location = http::redirectLocation(
            response.statusCode, response.headers.values(QStringLiteral("location")));
        // Tested before the target is added: with a limit of 5, the sixth redirect throws.
        if (visited.size() == http::maxRedirects)
            throw http::HttpClientError("More than " + std::to_string(http::maxRedirects) +
                                        " redirects");
        // A relative location resolves against the current hop, not the first URL. Without its
        // fragment, /a#x and /a#y count as the same target in the loop check.
        const QUrl target =
            request.url.resolved(http::locationReference(location)).adjusted(QUrl::RemoveFragment);
        if (visited.contains(target))
            throw http::HttpClientError("Redirect loop at " +
                                        target.toDisplayString().toStdString());
        http::checkRequestUrl(target);
        visited.append(target);

        // Headers are filtered afresh from the full set against the posted URL, so a chain that
        // leaves its origin and returns carries the key again.
        request = http::HttpRequest{
            "GET",     target, headersForTarget(headers, url, target), {}, recipient, {},
            cancellation, caFile};
    }
}

} // namespace submission
