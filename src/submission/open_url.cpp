#include "submission/open_url.h"

#include "platform/console.h"
#include "platform/url_launcher.h"

namespace submission {

QCoro::Task<> openUrl(QString urlText) {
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
