/*
 * Drives real windows with simulated keys and clicks to check that a failure notice takes space
 * below the page, leaves the focus alone, stays until dismissed and has copyable text, while an
 * information notice hides by itself. Each test builds a fixture, shows its window and raises a
 * notice through static calls that take no window. Only then does it look the bar up among the
 * window's children. Layout changes and timed hiding are awaited with the QTRY macros, whereas the
 * effect of a dismissal on visibility is checked at once.
 */
#include "page_stack_window.h"
#include "ui/notice_bar.h"
#include "ui/page_stack.h"
#include "ui/selectable_text.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

enum class Dismissal { CloseButton, EscapeOnText, EscapeOnCloseButton };

// A window built like the application's, with a field on its home page that has the focus.
struct NoticeFixture {
    PageStackWindow window;
    // Initialised from window, so it must stay declared after it. The home page is its parent and
    // deletes it.
    QLineEdit* field = new QLineEdit(window.homePage());

    NoticeFixture() {
        (new QVBoxLayout(window.homePage()))->addWidget(field);
        field->setObjectName(QStringLiteral("field"));
    }
    ui::NoticeBar* bar() const {
        // Searches direct children only and gives null when there is no bar, so tests call it
        // after raising a notice.
        return window.window()->findChild<ui::NoticeBar*>(QString(), Qt::FindDirectChildrenOnly);
    }
    ui::SelectableText* text() const { return bar()->findChild<ui::SelectableText*>("noticeText"); }
};

} // namespace

// Lets the enum travel through the QVariant behind addColumn and QFETCH. The macro specialises a
// Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Dismissal)

class NoticeBarTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void failureTakesRoomBelowThePageAndNoFocus();
    void failureStaysUntilDismissed_data();
    void failureStaysUntilDismissed();
    void textCanBeSelectedAndCopied();
    void informationFadesAndLeavesAFailureAlone();
};

void NoticeBarTest::failureTakesRoomBelowThePageAndNoFocus() {
    NoticeFixture f;
    QVERIFY(f.window.showAndWait());
    f.field->setFocus();
    // Measured before the notice is raised, as the baseline for the shrinking checked below.
    const int pageHeight = f.window.stack()->height();

    const QString message = QStringLiteral("Could not reach the service.\nRun this:\n  a command");
    ui::NoticeBar::showInWindows(message);
    ui::NoticeBar* bar = f.bar();
    QVERIFY(bar && bar->isVisible());
    QCOMPARE(bar->accessibleName(), message);
    QCOMPARE(f.text()->toPlainText(), message);
    // In the layout beneath the page, which is pushed up by as much: nothing covers the page.
    QTRY_VERIFY(f.window.stack()->height() < pageHeight);
    QVERIFY(!f.window.stack()->geometry().intersects(bar->geometry()));
    // QRect::bottom() is top + height - 1: a page at 0 with height 500 has bottom 499, and a bar
    // right beneath it starts at 500.
    QVERIFY(bar->geometry().top() >= f.window.stack()->geometry().bottom());
    QCOMPARE(bar->geometry().bottom(), f.window.window()->rect().bottom());
    // The whole text shows, without scrolling.
    QTRY_VERIFY(f.text()->verticalScrollBar()->maximum() == 0);
    // The field keeps the focus and the keys.
    QCOMPARE(QApplication::focusWidget(), f.field);
    QTest::keyClicks(f.field, "ab");
    QCOMPARE(f.field->text(), QString("ab"));
}

void NoticeBarTest::failureStaysUntilDismissed_data() {
    QTest::addColumn<Dismissal>("dismissal");
    QTest::newRow("close button clicked") << Dismissal::CloseButton;
    QTest::newRow("Escape on the text") << Dismissal::EscapeOnText;
    QTest::newRow("Escape on the close button") << Dismissal::EscapeOnCloseButton;
}

void NoticeBarTest::failureStaysUntilDismissed() {
    QFETCH(Dismissal, dismissal);
    NoticeFixture f;
    QVERIFY(f.window.showAndWait());
    f.field->setFocus();
    ui::NoticeBar::showInWindows(QStringLiteral("It failed"));
    ui::NoticeBar* bar = f.bar();
    auto* close = bar->findChild<QToolButton*>("noticeCloseButton");

    // A key elsewhere does not dismiss it, Escape included.
    QTest::keyClick(f.field, Qt::Key_Escape);
    // Proves that the bar is still up before the switch, so its hiding afterwards comes from the
    // row's own dismissal.
    QVERIFY(bar->isVisible());
    switch (dismissal) {
    case Dismissal::CloseButton:
        QTest::mouseClick(close, Qt::LeftButton);
        break;
    case Dismissal::EscapeOnText:
        // Tab reaches the notice from the page.
        QTest::keyClick(f.field, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), f.text());
        QTest::keyClick(f.text(), Qt::Key_Escape);
        break;
    case Dismissal::EscapeOnCloseButton:
        // Moves the focus off the field, so that the last check can tell whether hiding the bar
        // gives it back.
        close->setFocus(Qt::TabFocusReason);
        QTest::keyClick(close, Qt::Key_Escape);
        break;
    }
    QVERIFY(!bar->isVisible());
    // The page gets the bar's room back only once the layout has run again, hence the retry.
    QTRY_COMPARE(f.window.stack()->height(), f.window.window()->height());
    if (dismissal != Dismissal::CloseButton)
        QCOMPARE(QApplication::focusWidget(), f.field);
}

void NoticeBarTest::textCanBeSelectedAndCopied() {
    NoticeFixture f;
    QVERIFY(f.window.showAndWait());
    ui::NoticeBar::showInWindows(QStringLiteral("Open https://a.example/c/1 by hand"));
    ui::SelectableText* text = f.text();
    QTRY_VERIFY(text->isVisible());

    // By mouse: a double click on the link selects it; by keyboard: select all and copy.
    QTextCursor start(text->document());
    // Position 0 gives the start of the line; adding the width of "Open ht" lands inside "https".
    // A double click selects one word, which ends at the colon, so the expected selection is
    // "https" and not the whole address.
    const QPoint onLink = text->cursorRect(start).center() +
                          QPoint(text->fontMetrics().horizontalAdvance("Open ht"), 0);
    // Mouse events of a scroll area go to its viewport, whose coordinates cursorRect also uses.
    QTest::mouseDClick(text->viewport(), Qt::LeftButton, {}, onLink);
    QCOMPARE(text->textCursor().selectedText(), QString("https"));
    QCOMPARE(QApplication::focusWidget(), text);
    QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QString("Open https://a.example/c/1 by hand"));
    QVERIFY(f.bar()->isVisible());
}

void NoticeBarTest::informationFadesAndLeavesAFailureAlone() {
    NoticeFixture f;
    QVERIFY(f.window.showAndWait());
    ui::NoticeBar::showInformationInWindows(QStringLiteral("Enabled"));
    ui::NoticeBar* bar = f.bar();
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->kind(), ui::NoticeBar::Kind::Information);

    // A failure replaces it and is not replaced by the next information; the first
    // information's time passes without taking the failure away.
    ui::NoticeBar::showInWindows(QStringLiteral("Failed"));
    ui::NoticeBar::showInformationInWindows(QStringLiteral("Enabled again"));
    QCOMPARE(bar->message(), QString("Failed"));

    // Opened after the failure, so its bar is free to show the next information. That call reaches
    // both windows, and the first must keep "Failed".
    PageStackWindow other;
    QVERIFY(other.showAndWait());
    QElapsedTimer shown;
    shown.start();
    ui::NoticeBar::showInformationInWindows(QStringLiteral("Enabled at last"));
    auto* otherBar =
        other.window()->findChild<ui::NoticeBar*>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(otherBar && otherBar->isVisible());
    // The wait ends as soon as the bar hides; the extra 5000 ms only allows for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(!otherBar->isVisible(), ui::NoticeBar::informationMilliseconds + 5000);
    qInfo("hidden %lld ms after it was shown, for an information time of %d ms", shown.elapsed(),
          ui::NoticeBar::informationMilliseconds);
    // The first information was raised before the one just timed out, so its time is over too.
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->message(), QString("Failed"));
}

QTEST_MAIN(NoticeBarTest)
#include "tst_notice_bar.moc"
