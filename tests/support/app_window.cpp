/*
 * Starts the real application under a fixed clock and gives tests access to its parts. The
 * constructor returns only when the window is active and laid out; after that the accessors search
 * the widget tree afresh on each call, so they need a living window. Input helpers send Qt Test
 * events straight to widgets, and the card checks compare rectangles after mapping them into one
 * coordinate system.
 */
#include "app_window.h"

#include "app/run_app.h"
#include "form/api_call_form.h"
#include "form/api_call_form_state.h"
#include "form/clock.h"
#include "ui/page_stack.h"

#include <QApplication>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

qint64 localMicroseconds(const QDateTime& local) {
    return local.toMSecsSinceEpoch() * 1000;
}

AppWindow::AppWindow(const QDateTime& now) {
    // Submit reads the settings file: never the developer's own.
    QStandardPaths::setTestModeEnabled(true);
    const qint64 fixed = localMicroseconds(now);
    // Must come before runApp(), because the form takes its default date from the clock. The
    // lambda holds a copy of the value, so it stays valid after the constructor returns.
    setClockForTesting([fixed] { return fixed; });
    m_window = runApp(ApiCallApp{});
    if (!showActiveWindow(m_window))
        qFatal("the main window was not shown");
    // After its first frame, the window makes room for the pickers; tests start once it has.
    if (!QTest::qWaitFor([this] { return !pageStack().reservedRoomForLayer().isEmpty(); }))
        qFatal("the main window made no room for the pickers");
}

bool showActiveWindow(QWidget* window) {
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return false;
    // Activation is requested only after exposure, since a window that is not on screen cannot
    // become active. Key events that follow the focus depend on it.
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

AppWindow::~AppWindow() {
    // The window goes while the fixed clock is still in place. If a test has already closed it,
    // the pointer is null and the delete does nothing.
    delete m_window;
    setClockForTesting({});
}

ApiCallForm& AppWindow::form() const {
    return *m_window->findChild<ApiCallForm*>();
}

ApiCallFormState& AppWindow::state() const {
    return form().state();
}

FormScreen& AppWindow::screen() const {
    return form().screen();
}

ui::PageStack& AppWindow::pageStack() const {
    return *m_window->findChild<ui::PageStack*>();
}

ui::ModalLayer* AppWindow::topLayer() const {
    return pageStack().topLayer();
}

void AppWindow::click(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// Each UTF-16 unit becomes one click. ASCII maps to a key code; "ü", with value 252, has none here
// and travels as the event's text.
void AppWindow::type(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 128)
            QTest::keyClick(widget, c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// Needs an open layer. The point lies outside the content as long as the layer margin is more than
// 4 pixels.
void AppWindow::clickBarrier() const {
    QTest::mouseClick(topLayer(), Qt::LeftButton, {}, QPoint(4, 4));
}

// With a margin of 10, a 480 by 640 rectangle shrinks to 460 by 620, starting at (10, 10).
QRect withinLayerMargins(const QRect& rect) {
    const int margin = ui::PageStack::layerMargin();
    return rect.adjusted(margin, margin, -margin, -margin);
}

QString AppWindow::shownTopCardProblem() const {
    if (!QTest::qWaitFor([this] { return topLayer() && topLayer()->content()->isVisible(); }))
        return QStringLiteral("no layer shows");
    // Let the card settle at its final size.
    QApplication::processEvents();
    return topCardProblem();
}

// Needs an open layer, which shownTopCardProblem() waits for first. Returns the first problem
// found.
QString AppWindow::topCardProblem() const {
    QWidget* card = topLayer()->content();
    const QRect inWindow(card->mapTo(m_window, QPoint(0, 0)), card->size());
    if (!withinLayerMargins(m_window->rect()).contains(inWindow))
        return QStringLiteral("the card reaches into the margin");
    const QSize minimum = card->minimumSizeHint();
    if (card->width() < minimum.width() || card->height() < minimum.height())
        return QStringLiteral("the card is below its minimum size");
    const QList<QPushButton*> buttons = card->findChildren<QPushButton*>();
    for (QPushButton* button : buttons) {
        const QRect placed(button->mapTo(card, QPoint(0, 0)), button->size());
        if (!card->rect().contains(placed))
            return button->objectName() + QStringLiteral(" is outside the card");
        // Buttons are found at any depth but compared with the card's direct children, so a button
        // inside a visible plain container would count as overlapping it. Hidden children and
        // other buttons are left out.
        for (QWidget* other : card->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            const QRect otherPlaced(other->mapTo(card, QPoint(0, 0)), other->size());
            if (other != button && !qobject_cast<QPushButton*>(other) && other->isVisible() &&
                otherPlaced.intersects(placed))
                return button->objectName() + QStringLiteral(" overlaps ") + other->objectName();
        }
    }
    return {};
}
