#include "app/run_app.h"

#include "app/desktop_identity.h"
#include "ui/console.h"
#include "ui/desktop_url_launcher.h"
#include "ui/page_stack.h"
#include "ui/theme.h"
#include "ui/url_launcher.h"

#include <QApplication>
#include <QVBoxLayout>

#include <exception>

void registerPlatformPlugins(const std::function<void()>& registration) {
    try {
        registration();
    } catch (const std::exception& e) {
        ui::writeConsoleLine(QStringLiteral("Could not register the URL launcher: %1. The "
                                            "application may not work as expected.")
                                 .arg(QString::fromUtf8(e.what())));
    } catch (...) {
        ui::writeConsoleLine(QStringLiteral("Could not register the URL launcher: unknown error. "
                                            "The application may not work as expected."));
    }
}

void registerPlatformPlugins() {
    registerPlatformPlugins(
        [] { ui::UrlLauncher::setInstance(std::make_unique<ui::DesktopUrlLauncher>()); });
}

QWidget* runApp(const ApiCallApp& app) {
    ui::theme::apply(*qApp);
    applyDesktopIdentity();
    auto* window = new QWidget;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(QStringLiteral("mainWindow"));
    window->setWindowTitle(QStringLiteral("Nortavel"));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ui::PageStack(app.build(), window));
    window->resize(480, 640);
    window->show();
    return window;
}
