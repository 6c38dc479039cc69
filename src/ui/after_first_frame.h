#pragma once

#include <functional>

class QWidget;

namespace ui {

// Runs `work` once, a moment after `window` has painted its first frame: for what the window
// needs soon but not to appear, so it appears sooner. The work is dropped if the window goes
// away before then.
void afterFirstFrame(QWidget* window, std::function<void()> work);

} // namespace ui
