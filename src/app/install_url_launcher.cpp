/*
 * Runs an installation step and turns whatever it throws into a console line, so that no exception
 * reaches the caller. The version without arguments passes the step that sets the desktop launcher
 * as the shared instance.
 */
#include "app/install_url_launcher.h"

#include "platform/console.h"
#include "platform/desktop_url_launcher.h"
#include "platform/url_launcher.h"

#include <QString>

#include <exception>
#include <memory>

void installUrlLauncher() {
    // The lambda selects the overload that takes a function, so this is not a recursive call.
    installUrlLauncher([] {
        platform::UrlLauncher::setInstance(std::make_unique<platform::DesktopUrlLauncher>());
    });
}

void installUrlLauncher(const std::function<void()>& installation) {
    try {
        installation();
    } catch (const std::exception& e) {
        platform::writeConsoleLine(QStringLiteral("Could not register the URL launcher: %1. The "
                                                  "application may not work as expected.")
                                       .arg(QString::fromUtf8(e.what())));
    } catch (...) {
        // Something thrown that is not a std::exception has no what() to quote.
        platform::writeConsoleLine(
            QStringLiteral("Could not register the URL launcher: unknown error. "
                           "The application may not work as expected."));
    }
}
