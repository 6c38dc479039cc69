#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace submission {

// Asks the URL launcher whether it can open the text and, if so, has it opened; otherwise writes
// "Could not launch <text>". The text goes to the launcher unchanged. Launcher errors propagate.
QCoro::Task<> openUrl(QString urlText);

} // namespace submission
