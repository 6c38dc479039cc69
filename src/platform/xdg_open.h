#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>

namespace platform {

// Runs xdg-open (from PATH) on the URL text and awaits its end for at most `limit`. Empty when
// it succeeded or is still running then, so that it has handed the link on; it is left to run.
// Otherwise why it failed. Its standard error goes to ours.
QCoro::Task<QString> openWithXdgOpen(QString urlText, std::chrono::milliseconds limit);

} // namespace platform
