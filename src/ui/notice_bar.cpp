/*
 * Shows a passing message in a child widget of the window. Each new message is stored, measured,
 * placed and raised, and restarts a single-shot timer that hides the bar. The bar is hidden and
 * not deleted, so showInWindows can find it and use it again. Measuring and painting rely on the
 * same font, padding and wrap options; if they differed, the text could be cut off.
 */
#include "ui/notice_bar.h"

#include "ui/accessible_roles.h"
#include "ui/page_stack.h"
#include "ui/wrapped_text.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace ui {

namespace {
const int margin = 16;
const int padding = 14;
const int widest = 560;
const int cornerRadius = 4;
const QColor background(0x32, 0x32, 0x32);
const QColor textColour(Qt::white);

QTextOption wrapping() {
    QTextOption option;
    // A word wider than the line, such as a long path, is broken inside instead of running past
    // the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}
} // namespace

NoticeBar::NoticeBar(QWidget* window)
    : QWidget(window) {
    setObjectName(QStringLiteral("noticeBar"));
    installAccessibleRoles();
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setCursor(Qt::PointingHandCursor);
    hide();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &QWidget::hide);
    window->installEventFilter(this);
}

void NoticeBar::showMessage(const QString& message) {
    // A message of 501 characters keeps 499 and gains the ellipsis, 500 in all; one of exactly 500
    // is unchanged.
    m_message = message.size() > maxShownCharacters
                    ? message.left(maxShownCharacters - 1) + QChar(0x2026)
                    : message;
    setAccessibleName(m_message);
    // A screen reader announces an alert as it shows: a new message shows it again.
    hide();
    // Comes after the message is stored, because the height depends on it.
    place();
    show();
    raise();
    update();
    m_timer.start(shownMilliseconds);
}

void NoticeBar::showInWindows(const QString& message) {
    // The cast gives null both with no application object and with one that has no widgets;
    // neither has a window to show in.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || !window->findChild<PageStack*>())
            continue;
        auto* bar = window->findChild<NoticeBar*>(QString(), Qt::FindDirectChildrenOnly);
        if (!bar)
            bar = new NoticeBar(window);
        bar->showMessage(message);
    }
}

bool NoticeBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize && isVisible())
        place();
    // Anything added to the window later (a layer's widgets) stays beneath the notice.
    if (watched == parent() && event->type() == QEvent::ChildAdded && isVisible())
        raise();
    return QWidget::eventFilter(watched, event);
}

void NoticeBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(path, background);
    painter.setPen(textColour);
    painter.drawText(textArea(), m_message, wrapping());
}

void NoticeBar::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void NoticeBar::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // Letting go outside the bar leaves it and its timer as they were.
    if (rect().contains(event->position().toPoint())) {
        m_timer.stop();
        hide();
    }
}

void NoticeBar::place() {
    const QWidget* window = parentWidget();
    // In a window of 800 by 600 the width is 560 and text wraps at 532. A text height of 17.2
    // rounds up to 18, so the bar is 46 high and sits at x 120, y 538.
    const int width = std::min(widest, window->width() - 2 * margin);
    const qreal textHeight =
        wrappedTextHeight(m_message, font(), wrapping(), width - 2 * padding, window->height());
    // Rounded up so the last line is not clipped, and capped to keep the margins in a low window.
    const int height = std::min(static_cast<int>(std::ceil(textHeight)) + 2 * padding,
                                window->height() - 2 * margin);
    setGeometry((window->width() - width) / 2, window->height() - margin - height, width, height);
}

QRectF NoticeBar::textArea() const {
    return QRectF(rect()).adjusted(padding, padding, -padding, -padding);
}

} // namespace ui
