#pragma once

#include <QCoro/QCoroTask>

namespace platform {

// Starts a task that nobody awaits (a button's action, a tap action). A failure that escapes it
// goes to the unhandled-error report instead of being dropped or unwinding into the event loop.
void runDetached(QCoro::Task<> task);

} // namespace platform
