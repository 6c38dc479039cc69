#include "ui/focus_scope.h"

#include <QApplication>
#include <QList>
#include <QWidget>

namespace ui {

namespace {

QList<QWidget*> focusableWithin(QWidget* scope) {
    QList<QWidget*> result;
    for (QWidget* w = scope->nextInFocusChain(); w && w != scope; w = w->nextInFocusChain()) {
        // A widget with a focus proxy hands its focus on (a spin box's inner line edit), so it
        // is never a stop of its own.
        if (scope->isAncestorOf(w) && w->isVisibleTo(scope) && w->isEnabled() &&
            (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy())
            result.append(w);
    }
    return result;
}

} // namespace

bool moveFocusWithin(QWidget* scope, bool next) {
    const QList<QWidget*> widgets = focusableWithin(scope);
    if (widgets.isEmpty())
        return false;
    // The focus may sit inside one of the stops (a calendar's inner view): find that stop.
    QWidget* focused = QApplication::focusWidget();
    qsizetype current = -1;
    for (qsizetype i = 0; i < widgets.size(); ++i) {
        if (widgets[i] == focused || widgets[i]->isAncestorOf(focused))
            current = i;
    }
    qsizetype target;
    if (current < 0)
        target = next ? 0 : widgets.size() - 1;
    else
        target = (current + (next ? 1 : widgets.size() - 1)) % widgets.size();
    widgets[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void focusFirstWithin(QWidget* scope) {
    const QList<QWidget*> widgets = focusableWithin(scope);
    if (widgets.isEmpty())
        scope->setFocus(Qt::OtherFocusReason);
    else
        widgets.first()->setFocus(Qt::OtherFocusReason);
}

} // namespace ui
