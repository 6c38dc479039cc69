#pragma once

#include <QList>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace ui {
class ModalLayer;
class PageStack;
} // namespace ui

namespace submission {

// Puts a dialog card on top of the stack with the given actions followed by "Close", which
// removes the topmost layer. Returns at once; the layer owns the card.
ui::ModalLayer* pushDialogWithClose(ui::PageStack& stack, const QString& objectName,
                                    const QString& title, QWidget* content,
                                    QList<QPushButton*> actions);

// A label that shows the text exactly as given: plain text, line breaks kept, start-aligned.
QLabel* makePlainTextLabel(const QString& text, const QString& objectName);

} // namespace submission
