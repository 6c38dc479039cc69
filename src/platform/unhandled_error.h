#pragma once

#include <QString>

#include <exception>
#include <functional>

namespace platform {

// The platform's report of a failure that escaped every handler: one line on standard error,
// and the failure's message shown to the person at the screen through the notice shower. What
// exceptions nested in it say (std::nested_exception: a library's own words) follows the message
// on standard error only. The application goes on afterwards.
void reportUnhandledError(std::exception_ptr error);

// How the report shows a message in the window; the app sets it at start. Until then, and
// without windows, the line on standard error is all.
void setNoticeShower(std::function<void(const QString&)> show);

} // namespace platform
