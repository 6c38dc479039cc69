#include "submission/open_url.h"

#include "ui/console.h"
#include "ui/url_launcher.h"

namespace submission {

QCoro::Task<> openUrl(QString urlText) {
    // The launcher is looked up again after the wait rather than held across it.
    if (co_await ui::UrlLauncher::instance().canLaunch(urlText))
        co_await ui::UrlLauncher::instance().launch(urlText);
    else
        ui::writeConsoleLine(QStringLiteral("Could not launch ") + urlText);
}

} // namespace submission
