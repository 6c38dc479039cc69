/*
 * Covers a widget with a dimming layer while work is running, showing a turning arc and, when
 * there is something to cancel, a Cancel button. A looping animation only asks for repaints; the
 * arc's shape is worked out from its current value at each paint. The button and the Escape key
 * run the same action. The overlay takes the keyboard focus when it is made and gives it back when
 * it is destroyed.
 */
#include "ui/busy_overlay.h"

#include "ui/action_button.h"
#include "ui/theme.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace ui {

namespace {
const int indicatorSize = 36;
const int strokeWidth = 4;
const int cancelGap = 24;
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

// With phase running from 0 to 1, the arc spans 30 degrees at 0, 150 at 0.25, 270 at 0.5 and 30
// again at 1. The start turns by 720 degrees, two full turns, so the loop restarts without a jump.
void CircularProgressIndicator::paintEvent(QPaintEvent*) {
    const double phase = m_animation->currentValue().toDouble();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(theme::primary, strokeWidth);
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    // The pen is centred on its path: an inset of 2 for the stroke of 4 keeps the whole stroke
    // inside the 36-pixel square.
    const qreal inset = strokeWidth / 2.0;
    const QRectF arcRect = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // The arc grows and shrinks while the whole indicator turns.
    const double sweep = 30.0 + 240.0 * (phase < 0.5 ? phase * 2 : (1 - phase) * 2);
    const double start = -phase * 720.0;
    // drawArc counts in sixteenths of a degree, and negative values run clockwise.
    painter.drawArc(arcRect, static_cast<int>(start * 16), static_cast<int>(-sweep * 16));
}

// The parent must not be null. The focus is taken only when it was inside the parent, so a field
// elsewhere in the window keeps it.
BusyOverlay::BusyOverlay(QWidget* parent)
    : DimmingLayer(parent, scrimColor, parent->window()->focusWidget())
    , m_indicator(new CircularProgressIndicator(this))
    , m_cancelButton(new ActionButton(QStringLiteral("Cancel"), this)) {
    setObjectName(QStringLiteral("busyOverlay"));
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->hide();
    show();
    raise();
    // Keys typed while busy must not reach the field that had the focus.
    if (focusBefore() && parent->isAncestorOf(focusBefore()))
        setFocus(Qt::OtherFocusReason);
}

BusyOverlay::~BusyOverlay() {
    // The focus may sit on the Cancel button, which a click gave it.
    if (hasFocus() || isAncestorOf(QApplication::focusWidget()))
        restoreFocus();
}

// An empty function hides and disables the button. The visibility is set first, because cancel is
// empty or unspecified once moved from.
void BusyOverlay::setCancelAction(std::function<void()> cancel) {
    m_cancelButton->setVisible(static_cast<bool>(cancel));
    m_cancelButton->setAction(std::move(cancel));
}

void BusyOverlay::keyPressEvent(QKeyEvent* event) {
    // An enabled button means there is an action, so Escape does nothing special before one is set
    // or after it is cleared.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier &&
        m_cancelButton->isEnabled()) {
        m_cancelButton->click();
        return;
    }
    DimmingLayer::keyPressEvent(event);
}

// In a 400 by 300 overlay the indicator's last row is 167, so the button starts at 191. It is
// placed even while hidden, ready for when it is shown.
void BusyOverlay::resizeEvent(QResizeEvent*) {
    QRect indicator(QPoint(0, 0), m_indicator->size());
    indicator.moveCenter(rect().center());
    m_indicator->setGeometry(indicator);
    QRect cancel(QPoint(0, 0), m_cancelButton->sizeHint());
    cancel.moveCenter(QPoint(rect().center().x(), 0));
    cancel.moveTop(indicator.bottom() + cancelGap);
    m_cancelButton->setGeometry(cancel);
}

} // namespace ui
