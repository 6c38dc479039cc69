#pragma once

#include <QList>
#include <QString>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace ui {

class ModalLayer;
class PageStack;
struct ShownText;

// Puts a dialog card on top of the stack with the given actions followed by "Close", which
// closes the dialog's layer as Escape or a click on the barrier does. The first action has the
// focus. Returns at once; the layer owns the card.
ModalLayer* pushDialog(PageStack& stack, const QString& objectName, const QString& title,
                       QWidget* content, QList<QPushButton*> actions);

// The content area of a dialog: a widget only as tall as what it holds, and the column in it that
// its parts are added to.
struct DialogContent {
    QWidget* widget;
    QVBoxLayout* column;
};

// An empty content area for a dialog.
DialogContent makeDialogContent(const QString& objectName);

// A label that shows the text exactly as given: plain text, line breaks kept, start-aligned.
QLabel* makePlainTextLabel(const QString& text, const QString& objectName);

// Adds the dialog's main text to the column (a SelectableText with the given object name and,
// for screen readers, the given accessible name), and beneath it, when the text is too long to
// be shown whole, the note "<N> characters not shown" (named "hiddenCharactersNote").
void addDialogText(QVBoxLayout* column, const ShownText& text, const QString& objectName,
                   const QString& accessibleName, bool bold = false);

} // namespace ui
