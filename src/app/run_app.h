#pragma once

#include "app/api_call_app.h"

#include <QRect>

class QWidget;

// Where the main window opens: centred in the screen's available area, at the preferred size
// where it fits, smaller where it does not, never below the window's minimum.
QRect initialWindowGeometry(QSize minimum, QRect available);

// Makes the application the root of a new main window, schedules its first frame and returns
// at once. The window deletes itself when closed.
QWidget* runApp(const ApiCallApp& app);
