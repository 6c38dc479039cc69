#pragma once

class QString;
class QWidget;

namespace ui {
class ModalLayer;
}

namespace submission {

// Opens the "Error" dialog with the text over the page stack that holds `context` and returns at
// once. Throws when `context` is not inside a page stack.
ui::ModalLayer* showErrorDialog(QWidget* context, const QString& text);

} // namespace submission
