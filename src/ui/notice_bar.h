#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

class QToolButton;

namespace ui {

class SelectableText;

// A banner at the foot of a window, in its layout: while it shows, the page above it has that
// much less room, so it covers nothing. It never takes the focus when it shows; its text can be
// selected and copied by mouse and keyboard (Tab reaches it), and its close button or Escape
// while it has the focus dismisses it. A failure stays until then; a message that only informs
// goes after a few seconds.
class NoticeBar : public QWidget {
    Q_OBJECT
public:
    enum class Kind { Failure, Information };

    static constexpr int informationMilliseconds = 6000;

    explicit NoticeBar(QWidget* parent = nullptr);

    // Shows the message in place of any earlier one, except that information never replaces a
    // failure still shown (both are on standard error too). The message is also the bar's
    // accessible name.
    void showMessage(const QString& message, Kind kind = Kind::Failure);
    // Hides the bar; a focus inside it goes back to where it was before.
    void dismiss();

    Kind kind() const { return m_kind; }
    // The message as given, of which the bar shows up to SelectableText::maxShownCharacters.
    QString message() const { return m_message; }

    // Shows a failure in every visible window that holds a page stack (the application's main
    // window), adding a notice bar at the foot of its layout where there is none yet.
    static void showInWindows(const QString& message);
    // The same for a message that only informs.
    static void showInformationInWindows(const QString& message);
    // Dismisses the notice of the window that holds `context`, if it shows one.
    static void dismissIn(const QWidget* context);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    static void showEverywhere(const QString& message, Kind kind);
    void noteFocusChange(QWidget* old, QWidget* now);

    QString m_message;
    Kind m_kind = Kind::Failure;
    SelectableText* m_text = nullptr;
    QToolButton* m_closeButton;
    QTimer m_timer;
    QPointer<QWidget> m_focusBefore;
};

} // namespace ui
