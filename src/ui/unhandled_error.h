#pragma once

#include <exception>

namespace ui {

// The platform's report of a failure that escaped every handler: one line on standard error,
// and the failure's message in a notice at the foot of the window. The application goes on
// afterwards.
void reportUnhandledError(std::exception_ptr error);

} // namespace ui
