#pragma once

#include <QJsonValue>

class QWidget;

namespace ui {
class ModalLayer;
}

namespace submission {

// Opens the "Error" dialog over the page stack that holds `context` and returns at once. A text
// value is shown as it is; any other value as its compact JSON text. Throws when `context` is
// not inside a page stack.
ui::ModalLayer* showErrorDialog(QWidget* context, QJsonValue error);

} // namespace submission
