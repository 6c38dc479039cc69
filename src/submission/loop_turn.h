#pragma once

#include <QCoro/QCoroTask>

namespace submission {

// Resumes on a later turn of the event loop, after the timers, input and painting that are due:
// long work awaits it between its pieces.
QCoro::Task<> nextLoopTurn();

} // namespace submission
