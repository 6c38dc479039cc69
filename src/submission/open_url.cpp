#include "submission/open_url.h"

#include "platform/console.h"
#include "platform/url_launcher.h"
#include "submission/local_service.h"
#include "submission/service_port.h"

#include <QUrl>

namespace submission {
namespace {

bool isLocalServiceLink(const QString& urlText) {
    const QUrl url(urlText);
    try {
        return url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1") &&
               url.port() == servicePort();
    } catch (const std::exception&) {
        return false; // no usable port setting: no local service made it
    }
}

} // namespace

QCoro::Task<> openUrl(QString urlText) {
    // A link of the local service opens only while the service runs: it is started first if it
    // went meanwhile.
    if (isLocalServiceLink(urlText)) {
        QCoro::Task<> ensuring = ensureLocalService();
        co_await std::move(ensuring);
    }
    // The launcher is looked up again after the wait rather than held across it.
    QCoro::Task<bool> asking = platform::UrlLauncher::instance().canLaunch(urlText);
    const bool canLaunch = co_await std::move(asking);
    if (canLaunch) {
        QCoro::Task<> launching = platform::UrlLauncher::instance().launch(urlText);
        co_await std::move(launching);
    } else {
        platform::writeConsoleLine(QStringLiteral("Could not launch ") + urlText);
    }
}

} // namespace submission
