/*
 * Scrolls a page up and down and brings the focused control into view. Two events lead to
 * keepInView(): a change of focus anywhere in the application, and a resize of the page, seen
 * through the event filter.
 */
#include "ui/scrolling_page.h"

#include <QApplication>
#include <QEvent>
#include <QScrollBar>

namespace ui {

ScrollingPage::ScrollingPage(QWidget* page, QWidget* parent)
    : QScrollArea(parent) {
    setObjectName(QStringLiteral("scrollingPage"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setWidget(page);
    page->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { keepInView(now); });
}

QSize ScrollingPage::minimumSizeHint() const {
    return {widget()->minimumSizeHint().width() + verticalScrollBar()->sizeHint().width(),
            QScrollArea::minimumSizeHint().height()};
}

bool ScrollingPage::eventFilter(QObject* watched, QEvent* event) {
    // The base class goes first because it fits the scroll bar's range to the page's new size;
    // scrolling earlier would be clamped to the old range.
    const bool filtered = QScrollArea::eventFilter(watched, event);
    // A message that appears above the focused control pushes it down.
    if (watched == widget() && event->type() == QEvent::Resize)
        keepInView(QApplication::focusWidget());
    return filtered;
}

void ScrollingPage::keepInView(QWidget* focused) {
    if (!focused || !widget()->isAncestorOf(focused))
        return;
    // The control's parent holds its caption and message, unless it is too tall to show whole.
    QWidget* shown = focused->parentWidget();
    if (shown == widget() || shown->height() > viewport()->height())
        shown = focused;
    if (shown->height() > viewport()->height())
        return;
    const QRect area(shown->mapTo(widget(), QPoint(0, 0)), shown->size());
    // ensureVisible() takes a point and margins around it, so the area goes in as centre and half
    // size: top 100 and height 60 give centre 129 and margin 30.
    ensureVisible(area.center().x(), area.center().y(), area.width() / 2, area.height() / 2);
}

} // namespace ui
