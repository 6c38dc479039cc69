/*
 * Picks where requests go: a configured URL wins and is paired with the API key, otherwise the
 * local service lookup supplies the whole endpoint.
 */
#include "submission/endpoint.h"

#include "submission/local_service.h"
#include "submission/settings.h"

#include <optional>

namespace submission {

QCoro::Task<Endpoint> resolveEndpoint() {
    if (const std::optional<QString> configured = configuredEndpointUrl()) {
        const QUrl url(*configured, QUrl::StrictMode);
        // The key is asked for here only when a URL is configured.
        QCoro::Task<QString> reading = apiKey();
        const QString key = co_await std::move(reading);
        co_return Endpoint{url, key, http::Recipient::Any};
    }
    QCoro::Task<Endpoint> finding = localServiceEndpoint();
    co_return co_await std::move(finding);
}

} // namespace submission
