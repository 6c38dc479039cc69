/*
 * Draws a turning arc on a dimmed cover. A looping animation supplies only a phase from 0 to 1;
 * each change asks for a repaint, and the paint handler works out the arc from that phase alone.
 * The overlay shows itself when constructed, and deleting it ends the busy state.
 */
#include "ui/busy_overlay.h"

#include "ui/theme.h"

#include <QPainter>
#include <QVariantAnimation>

namespace ui {

namespace {
const int indicatorSize = 36;
const int strokeWidth = 4;
// Black at opacity 0.5.
const QColor scrimColor(0, 0, 0, 128);
} // namespace

CircularProgressIndicator::CircularProgressIndicator(QWidget* parent)
    : QWidget(parent)
    , m_animation(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("progressIndicator"));
    setFixedSize(indicatorSize, indicatorSize);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(1400);
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
    m_animation->start();
}

QSize CircularProgressIndicator::sizeHint() const {
    return {indicatorSize, indicatorSize};
}

void CircularProgressIndicator::paintEvent(QPaintEvent*) {
    const double phase = m_animation->currentValue().toDouble();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(theme::primary, strokeWidth);
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    // A pen is centred on its path, so without these 2 pixels the stroke's outer half would be
    // clipped.
    const qreal inset = strokeWidth / 2.0;
    const QRectF arcRect = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // The arc grows and shrinks while the whole indicator turns.
    const double sweep = 30.0 + 240.0 * (phase < 0.5 ? phase * 2 : (1 - phase) * 2);
    // Qt counts sixteenths of a degree anticlockwise, so the minus signs turn the arc clockwise.
    // At phase 0.25 it starts at -180 and spans 150 degrees; phases 0 and 1 draw the same 30
    // degrees, two turns apart, so the loop does not jump.
    const double start = -phase * 720.0;
    painter.drawArc(arcRect, static_cast<int>(start * 16), static_cast<int>(-sweep * 16));
}

BusyOverlay::BusyOverlay(QWidget* parent)
    : DimmingLayer(parent, scrimColor, parent->window()->focusWidget())
    , m_indicator(new CircularProgressIndicator(this)) {
    setObjectName(QStringLiteral("busyOverlay"));
    show();
    raise();
    // Keys typed while busy must not reach the field that had the focus.
    if (focusBefore() && parent->isAncestorOf(focusBefore()))
        setFocus(Qt::OtherFocusReason);
}

BusyOverlay::~BusyOverlay() {
    // If the focus has moved on meanwhile, into a dialog for instance, it stays there.
    if (hasFocus())
        restoreFocus();
}

void BusyOverlay::resizeEvent(QResizeEvent*) {
    QRect indicator(QPoint(0, 0), m_indicator->size());
    indicator.moveCenter(rect().center());
    m_indicator->setGeometry(indicator);
}

} // namespace ui
