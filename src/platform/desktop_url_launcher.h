#pragma once

#include "platform/url_launcher.h"

namespace platform {

// Whether the desktop launcher opens this text: only an absolute http or https URL with a host.
// Other schemes (file, smb, javascript, data, custom handlers) could run or expose local things
// through the desktop's handlers, so they are refused. White space around the URL is ignored.
bool isLaunchableUrl(const QString& urlText);

// Opens http and https URLs with the desktop's default handler, never through a shell.
class DesktopUrlLauncher : public UrlLauncher {
public:
    QCoro::Task<bool> canLaunch(QString url) override;
    // Throws for a URL that canLaunch refuses, or when the desktop cannot open it.
    QCoro::Task<> launch(QString url) override;
};

} // namespace platform
