/*
 * Checks and opens URLs in coroutines that never suspend; both trim and strictly parse the text
 * the same way.
 */
#include "ui/desktop_url_launcher.h"

#include <QDesktopServices>
#include <QUrl>

namespace ui {

QCoro::Task<bool> DesktopUrlLauncher::canLaunch(QString url) {
    co_return QUrl(url.trimmed(), QUrl::StrictMode).isValid();
}

QCoro::Task<> DesktopUrlLauncher::launch(QString url) {
    QDesktopServices::openUrl(QUrl(url.trimmed(), QUrl::StrictMode));
    co_return;
}

} // namespace ui
