#pragma once

#include "http/charset.h"

class QWidget;

namespace ui {
class ModalLayer;
} // namespace ui

namespace submission {

// Opens the "Generated URL" dialog over the page stack that holds `context` and returns at once.
// It shows the URL text exactly as received (of a long one, its start) and offers "Open URL"
// (runs openUrl with the whole text) and "Close". Throws when `context` is not inside a page
// stack.
ui::ModalLayer* showResultDialog(QWidget* context, const http::CheckedText& urlText);

} // namespace submission
