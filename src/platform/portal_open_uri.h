#pragma once

#include <QCoro/QCoroTask>
#include <QUrl>

#include <chrono>

namespace platform {

enum class PortalAnswer {
    Opened,      // the portal handed the link to the chosen program
    Cancelled,   // the user closed the portal's chooser
    Unavailable, // no session bus or portal, an error, a failure answer, or no answer in time
};

// Asks the desktop portal (org.freedesktop.portal.OpenURI on the session bus) to open the URL,
// and awaits its answer, the Request's Response signal, for at most `limit` in all.
QCoro::Task<PortalAnswer> openThroughPortal(QUrl url, std::chrono::milliseconds limit);

} // namespace platform
