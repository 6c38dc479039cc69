#pragma once

#include "ui/url_launcher.h"

namespace ui {

// Opens http and https URLs with the desktop's default handler.
class DesktopUrlLauncher : public UrlLauncher {
public:
    QCoro::Task<bool> canLaunch(QString url) override;
    QCoro::Task<> launch(QString url) override;
};

} // namespace ui
