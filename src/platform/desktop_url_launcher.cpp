/*
 * Parses the text once per call, tests the parsed URL and hands that same value to the desktop, so
 * what was checked is what opens.
 */
#include "platform/desktop_url_launcher.h"

#include <QDesktopServices>
#include <QUrl>

#include <stdexcept>

namespace platform {

namespace {

QUrl parseUrl(const QString& urlText) {
    // Trimming comes first, since strict parsing would reject surrounding white space.
    return QUrl(urlText.trimmed(), QUrl::StrictMode);
}

bool isLaunchable(const QUrl& url) {
    // QUrl lower-cases the scheme.
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

} // namespace

bool isLaunchableUrl(const QString& urlText) {
    return isLaunchable(parseUrl(urlText));
}

QCoro::Task<bool> DesktopUrlLauncher::canLaunch(QString url) {
    co_return isLaunchableUrl(url);
}

QCoro::Task<> DesktopUrlLauncher::launch(QString url) {
    const QUrl parsed = parseUrl(url);
    if (!isLaunchable(parsed))
        throw std::runtime_error("Refusing to open a URL that is not http or https: " +
                                 url.toStdString());
    if (!QDesktopServices::openUrl(parsed))
        throw std::runtime_error("The desktop could not open " + url.toStdString());
    co_return;
}

} // namespace platform
