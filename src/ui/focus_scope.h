#pragma once

class QWidget;

namespace ui {

// Moves the keyboard focus to the next (or previous) focusable widget inside the scope, wrapping
// around, so that Tab never leaves a modal layer. Answers false when nothing inside takes focus.
bool moveFocusWithin(QWidget* scope, bool next);

// Gives the focus to the first widget inside the scope that takes it, or to the scope itself.
void focusFirstWithin(QWidget* scope);

} // namespace ui
