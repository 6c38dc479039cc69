#include "ui/dimming_layer.h"

#include "ui/focus_scope.h"
#include "ui/type_ahead_guard.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace ui {

DimmingLayer::DimmingLayer(QWidget* parent, const QColor& dimColor, QWidget* focusBefore)
    : QWidget(parent)
    , m_dimColor(dimColor)
    , m_focusBefore(focusBefore) {
    setFocusPolicy(Qt::StrongFocus);
    ignoreKeysPressedBefore(this);
    parent->installEventFilter(this);
    setGeometry(parent->rect());
}

bool DimmingLayer::restoreFocus() {
    if (!m_focusBefore || !m_focusBefore->isVisible() || !m_focusBefore->isEnabled())
        return false;
    m_focusBefore->setFocus(Qt::OtherFocusReason);
    return true;
}

bool DimmingLayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    // The filter just watches: false lets the parent handle its own event.
    return false;
}

void DimmingLayer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), m_dimColor);
}

void DimmingLayer::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void DimmingLayer::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}

void DimmingLayer::keyPressEvent(QKeyEvent* event) {
    event->accept();
}

bool DimmingLayer::focusNextPrevChild(bool next) {
    // With nothing inside to take it, the focus stays on the layer itself.
    moveFocusWithin(this, next);
    // True even when nothing moved, so that Qt does not look for a stop outside the layer.
    return true;
}

} // namespace ui
