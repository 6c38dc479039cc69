#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

namespace ui {

// A short message at the foot of a window that asks nothing of the user: it shows above
// everything in the window, dialogs included, but never takes the focus or a key, and goes away
// after a few seconds or when clicked. It is no dialog and no layer of the page stack, so the
// form beneath stays as it was.
class NoticeBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int shownMilliseconds = 6000;
    // Longer messages are cut here, with "…": the whole text is in the standard-error report.
    static constexpr qsizetype maxShownCharacters = 500;

    explicit NoticeBar(QWidget* window);

    // Shows the message in place of any earlier one and starts the time again. The message
    // shown is also the bar's accessible name.
    void showMessage(const QString& message);

    // Shows the message in every visible window that holds a page stack (the application's
    // main window), adding a notice bar where there is none yet.
    static void showInWindows(const QString& message);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void place();
    QRectF textArea() const;

    QString m_message;
    QTimer m_timer;
};

} // namespace ui
