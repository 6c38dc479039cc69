#pragma once

#include <functional>

// Installs the process-wide URL launcher that opens links on the desktop. A failure is written
// to the console and start-up goes on: only "Open URL" needs it.
void installUrlLauncher();
// The same with the given installation step, which may throw.
void installUrlLauncher(const std::function<void()>& installation);
