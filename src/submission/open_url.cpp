#include "submission/open_url.h"

#include "ui/console.h"
#include "ui/url_launcher.h"

namespace submission {

QCoro::Task<> openUrl(QString urlText) {
    // The launcher is looked up again after the wait rather than held across it. The answer is
    // named, not awaited inside the if condition, which GCC 12 miscompiles (crash on resumption).
    const bool canLaunch = co_await ui::UrlLauncher::instance().canLaunch(urlText);
    if (canLaunch)
        co_await ui::UrlLauncher::instance().launch(urlText);
    else
        ui::writeConsoleLine(QStringLiteral("Could not launch ") + urlText);
}

} // namespace submission
