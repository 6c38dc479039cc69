#pragma once

#include <exception>

namespace ui {

// The platform's report of a failure that escaped every handler: one line on standard error.
// The application goes on afterwards.
void reportUnhandledError(std::exception_ptr error);

} // namespace ui
