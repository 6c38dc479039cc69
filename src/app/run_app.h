#pragma once

#include "app/api_call_app.h"

#include <functional>

class QWidget;

// Installs the process-wide platform services (the desktop URL launcher). A failure is written
// to the console and start-up goes on.
void registerPlatformPlugins(const std::function<void()>& registration);
void registerPlatformPlugins();

// Makes the application the root of a new main window, schedules its first frame and returns
// at once. The window deletes itself when closed.
QWidget* runApp(const ApiCallApp& app);
