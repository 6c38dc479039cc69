#include "submission/endpoint.h"

#include "submission/local_service.h"
#include "submission/settings.h"

#include <optional>

namespace submission {

namespace {

// "Invalid hostname (character '<' not permitted); source was ...": the part before the source.
QString parseFailure(const QUrl& url) {
    QString reason = url.errorString().section(QStringLiteral("; source was"), 0, 0);
    if (!reason.isEmpty())
        reason[0] = reason[0].toLower();
    return reason;
}

QUrl usableUrl(const Setting& setting) {
    const QUrl url(setting.value, QUrl::StrictMode);
    QString reason;
    const QString scheme = url.scheme().toLower();
    if (!url.isValid())
        reason = parseFailure(url);
    else if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        reason = QStringLiteral("it must start with https:// or http://");
    else if (url.host().isEmpty())
        reason = QStringLiteral("it names no host");
    if (!reason.isEmpty())
        throw SettingError(QStringLiteral("endpointUrl in %1 is not a usable URL: %2")
                               .arg(setting.origin, reason)
                               .toStdString());
    return url;
}

} // namespace

QCoro::Task<Endpoint> resolveEndpoint() {
    if (const std::optional<Setting> configured = configuredEndpointUrl()) {
        const QUrl url = usableUrl(*configured);
        std::optional<Setting> caFile = configuredCaFile();
        QCoro::Task<QString> reading = apiKey();
        const QString key = co_await std::move(reading);
        co_return Endpoint{url, key, http::Recipient::Any,
                           QStringLiteral("endpointUrl in ") + configured->origin,
                           std::move(caFile)};
    }
    QCoro::Task<Endpoint> finding = localServiceEndpoint();
    co_return co_await std::move(finding);
}

} // namespace submission
