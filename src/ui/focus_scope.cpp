#include "ui/focus_scope.h"

#include <QList>
#include <QWidget>

namespace ui {

namespace {

QList<QWidget*> focusableWithin(QWidget* scope) {
    QList<QWidget*> result;
    for (QWidget* w = scope->nextInFocusChain(); w && w != scope; w = w->nextInFocusChain()) {
        if (scope->isAncestorOf(w) && w->isVisibleTo(scope) && w->isEnabled() &&
            (w->focusPolicy() & Qt::TabFocus))
            result.append(w);
    }
    return result;
}

} // namespace

bool moveFocusWithin(QWidget* scope, bool next) {
    const QList<QWidget*> widgets = focusableWithin(scope);
    if (widgets.isEmpty())
        return false;
    const qsizetype current = widgets.indexOf(scope->focusWidget());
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
