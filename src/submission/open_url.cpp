#include "submission/open_url.h"

#include "platform/console.h"
#include "platform/url_launcher.h"

namespace submission {

QCoro::Task<> openUrl(QString urlText) {
    // The launcher is looked up again after the wait rather than held across it. The answer is
    // named, not awaited inside the if condition, which GCC 12 miscompiles (crash on resumption).
    const bool canLaunch = co_await platform::UrlLauncher::instance().canLaunch(urlText);
    if (canLaunch)
        co_await platform::UrlLauncher::instance().launch(urlText);
    else
        platform::writeConsoleLine(QStringLiteral("Could not launch ") + urlText);
}

} // namespace submission
