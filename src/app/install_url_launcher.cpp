#include "app/install_url_launcher.h"

#include "ui/console.h"
#include "ui/desktop_url_launcher.h"
#include "ui/url_launcher.h"

#include <QString>

#include <exception>
#include <memory>

void installUrlLauncher() {
    installUrlLauncher(
        [] { ui::UrlLauncher::setInstance(std::make_unique<ui::DesktopUrlLauncher>()); });
}

void installUrlLauncher(const std::function<void()>& installation) {
    try {
        installation();
    } catch (const std::exception& e) {
        ui::writeConsoleLine(QStringLiteral("Could not register the URL launcher: %1. The "
                                            "application may not work as expected.")
                                 .arg(QString::fromUtf8(e.what())));
    } catch (...) {
        ui::writeConsoleLine(QStringLiteral("Could not register the URL launcher: unknown error. "
                                            "The application may not work as expected."));
    }
}
