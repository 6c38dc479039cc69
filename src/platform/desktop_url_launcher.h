#pragma once

#include "platform/url_launcher.h"

#include <chrono>

namespace platform {

// Whether the desktop launcher opens this text: only an absolute http or https URL with a host.
// Other schemes (file, smb, javascript, data, custom handlers) could run or expose local things
// through the desktop's handlers, so they are refused. White space around the URL is ignored.
bool isLaunchableUrl(const QString& urlText);

// How long DesktopUrlLauncher waits; tests shorten it.
struct DesktopLaunchWaits {
    // For the portal's answer; without one, xdg-open is tried.
    std::chrono::milliseconds portalAnswer{5000};
    // For xdg-open to end; one still running then has handed the link on (some desktops run
    // the browser in its place).
    std::chrono::milliseconds xdgOpenEnd{5000};
};

// Opens http and https URLs with the desktop's default handler, never through a shell: through
// the desktop portal's OpenURI where a portal answers, else with xdg-open. Nothing blocks: the
// portal's answer and xdg-open's end are awaited on the event loop, each for a limited time.
class DesktopUrlLauncher : public UrlLauncher {
public:
    explicit DesktopUrlLauncher(DesktopLaunchWaits waits = {});

    QCoro::Task<bool> canLaunch(QString url) override;
    // Throws for a URL that canLaunch refuses, and when the desktop could not open it (the
    // portal failed or did not answer, and xdg-open is missing or ended with a failure); that
    // message holds the link on a line of its own. Returns when the portal opened the link or
    // the user cancelled its chooser, or xdg-open succeeded or has handed the link on.
    QCoro::Task<> launch(QString url) override;

private:
    DesktopLaunchWaits m_waits;
};

} // namespace platform
