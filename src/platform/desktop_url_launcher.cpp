/*
 * Turns text into a URL, vets it, and hands it on in two stages. The check and the launch share
 * one parser and one test, so they agree on what is refused. A launch asks the portal first and
 * runs xdg-open only if that gave no usable answer, so the two waits can add up.
 */
#include "platform/desktop_url_launcher.h"

#include "platform/portal_open_uri.h"
#include "platform/xdg_open.h"

#include <QUrl>

#include <stdexcept>

namespace platform {

namespace {

QUrl parseUrl(const QString& urlText) {
    // Strict mode leaves a stray "%" as an invalid URL, where the default mode would repair it.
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

DesktopUrlLauncher::DesktopUrlLauncher(DesktopLaunchWaits waits)
    : m_waits(waits) {}

QCoro::Task<bool> DesktopUrlLauncher::canLaunch(QString url) {
    co_return isLaunchableUrl(url);
}

QCoro::Task<> DesktopUrlLauncher::launch(QString url) {
    const QUrl parsed = parseUrl(url);
    if (!isLaunchable(parsed))
        throw std::runtime_error("Refusing to open a URL that is not http or https: " +
                                 url.toStdString());
    // Read before the first wait: the launcher may be replaced meanwhile.
    const DesktopLaunchWaits waits = m_waits;
    QCoro::Task<PortalAnswer> asking = openThroughPortal(parsed, waits.portalAnswer);
    const PortalAnswer answer = co_await std::move(asking);
    // Cancelled stops here too: going on would open a link the user just declined.
    if (answer != PortalAnswer::Unavailable)
        co_return;
    const QString link = QString::fromUtf8(parsed.toEncoded());
    QCoro::Task<QString> running = openWithXdgOpen(link, waits.xdgOpenEnd);
    const QString failure = co_await std::move(running);
    if (!failure.isEmpty())
        throw std::runtime_error(
            QStringLiteral("The desktop could not open the link: %1. Copy it from here:\n%2")
                .arg(failure, link)
                .toStdString());
}

} // namespace platform
