#pragma once

#include <QDateTime>
#include <QPointer>
#include <QWidget>

class ApiCallForm;
class ApiCallFormState;
class FormScreen;
namespace ui {
class ModalLayer;
class PageStack;
} // namespace ui

// The real main window, shown on the test platform, with the clock fixed at the given moment.
class AppWindow {
public:
    explicit AppWindow(const QDateTime& now = QDateTime(QDate(2026, 3, 14), QTime(15, 9, 26)));
    ~AppWindow();
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    QWidget* window() const { return m_window; }
    ApiCallForm& form() const;
    ApiCallFormState& state() const;
    FormScreen& screen() const;
    ui::PageStack& pageStack() const;
    ui::ModalLayer* topLayer() const;

    // Clicks the left mouse button in the middle of a widget, as a user would.
    static void click(QWidget* widget);
    // Types the text into the widget key by key, non-ASCII letters included.
    static void type(QWidget* widget, const QString& text);
    // Clicks the darkened barrier of the topmost layer, outside its content.
    void clickBarrier() const;
    // Empty when the topmost layer's card shows in full: inside the window less the layer's
    // margins, at its minimum size or more, with its buttons inside it and clear of its other
    // content. Otherwise what is wrong.
    QString topCardProblem() const;
    // topCardProblem() once a layer has opened and its card shows; a problem too when none does.
    QString shownTopCardProblem() const;

private:
    QPointer<QWidget> m_window;
};

// The part of a rectangle that a modal layer's content may take: all of it less the layer's
// margin on every side.
QRect withinLayerMargins(const QRect& rect);

// Shows the window and waits until it is exposed and active; false when it never is.
bool showActiveWindow(QWidget* window);

// Microseconds since the epoch of a local date and time.
qint64 localMicroseconds(const QDateTime& local);
