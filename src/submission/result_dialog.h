#pragma once

#include <QString>

class QWidget;

namespace ui {
class ModalLayer;
struct ShownText;
} // namespace ui

namespace submission {

// Opens the "Generated URL" dialog over the page stack that holds `context` and returns at once.
// It shows the URL text exactly as received and offers "Open URL" (runs openUrl) and "Close".
// Throws when `context` is not inside a page stack.
ui::ModalLayer* showResultDialog(QWidget* context, const ui::ShownText& urlText);

} // namespace submission
