#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace platform {

// Opens URLs with the system's default handler. One process-wide instance, installed at start-up.
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;

    virtual QCoro::Task<bool> canLaunch(QString url) = 0;
    virtual QCoro::Task<> launch(QString url) = 0;

    // Throws when no launcher has been installed.
    static UrlLauncher& instance();
    static void setInstance(std::unique_ptr<UrlLauncher> launcher);
};

} // namespace platform
