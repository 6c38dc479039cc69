/*
 * Drives the result and error dialogs in a real window with simulated clicks and keys, and checks
 * what they show, how they close and what Open URL does with its text. Tests open a dialog on the
 * window's home page, reach its buttons through the top layer of the page stack and read what a
 * fake launcher has recorded. Layout, focus, deletion and launcher answers may come later in the
 * event loop, so those checks wait with the QTRY macros. The window has to go before the launcher,
 * and held launcher calls have to end in between.
 */
#include "submission/error_dialog.h"
#include "submission/result_dialog.h"

#include "app_window.h"
#include "fake_url_launcher.h"
#include "output_capture.h"
#include "page_stack_window.h"
#include "platform/desktop_url_launcher.h"
#include "test_main.h"
#include "ui/notice_bar.h"
#include "ui/page_stack.h"
#include "ui/selectable_text.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace {
// The text openDialog() puts in the result dialog, and so what tests expect on the clipboard and
// in the launcher's records.
const QString url = QStringLiteral("https://countdown.example/c/abc");

// Every line of the editor's layout within its viewport's width, and all of the text's height
// within its viewport unless it scrolls; with `wholeWords`, every line ends at a blank or at the
// end of its paragraph.
void verifyShownWhole(const ui::SelectableText* text, bool wholeWords) {
    // A failing QVERIFY in this helper returns from the helper only: the row is marked as failed,
    // but the caller runs on. Call it as the last step of a test.
    const int viewportWidth = text->viewport()->width();
    qreal height = 0;
    for (QTextBlock block = text->document()->begin(); block.isValid(); block = block.next()) {
        height += text->document()->documentLayout()->blockBoundingRect(block).height();
        const QTextLayout* layout = block.layout();
        // A block without laid-out lines would slip through the loop below unchecked, so it fails
        // here.
        QVERIFY(layout->lineCount() > 0);
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            QVERIFY2(line.naturalTextWidth() <= viewportWidth,
                     qPrintable(QStringLiteral("line %1 of block %2 is wider than %3")
                                    .arg(i)
                                    .arg(block.blockNumber())
                                    .arg(viewportWidth)));
            const int end = line.textStart() + line.textLength();
            // block.length() counts the paragraph separator too, so length() - 1 is where the text
            // ends. "word1 word2" has length 12: a line ending at 6 is checked at index 5, the
            // blank, while a line ending at 11 is the paragraph's last and is skipped.
            if (wholeWords && end < block.length() - 1)
                QVERIFY2(block.text().at(end - 1).isSpace(),
                         qPrintable("a word is split: " +
                                    block.text().mid(line.textStart(), line.textLength())));
        }
    }
    // A maximum of 0 means there is nothing to scroll to, so text taller than the viewport would
    // be cut off with no way to reach it.
    if (text->verticalScrollBar()->maximum() == 0)
        QVERIFY2(height <= text->viewport()->height(),
                 qPrintable(QStringLiteral("text %1 px, viewport %2 px")
                                .arg(height)
                                .arg(text->viewport()->height())));
}
} // namespace

// Qt Test finds the private slots through the meta-object, which is why the moc output is included
// at the end. A slot whose name ends in _data supplies the rows for the slot named without that
// ending, and init() and cleanup() run around each row, so no window or launcher state passes from
// one row to the next.
class DialogsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void resultDialogShowsUrlAsReceived_data();
    void resultDialogShowsUrlAsReceived();
    void errorDialogShowsValue_data();
    void errorDialogShowsValue();
    void closesLikeClose_data();
    void closesLikeClose();
    void shortTextIsAsTallAsItsLines_data();
    void shortTextIsAsTallAsItsLines();
    void longTextsAreShownWhole_data();
    void longTextsAreShownWhole();
    void textTooLongToLayOutIsShortenedWithANote_data();
    void textTooLongToLayOutIsShortenedWithANote();
    void textIsReachedByTabAndCopied_data();
    void textIsReachedByTabAndCopied();

    void openUrlAsksThenLaunches_data();
    void openUrlAsksThenLaunches();
    void launcherErrorIsReportedAndDialogStaysUsable_data();
    void launcherErrorIsReportedAndDialogStaysUsable();
    void pendingOpenUrlFinishesAfterDialogClosed();
    void pressingOpenUrlTwiceAsksTwice();
    void desktopThatCannotOpenTheLinkShowsANotice_data();
    void desktopThatCannotOpenTheLinkShowsANotice();

private:
    QWidget* openDialog(const QString& which);
    QPushButton* button(const QString& name) const;

    std::unique_ptr<PageStackWindow> m_window;
    // Not owned here. Null once a test has put another launcher in its place, which cleanup()
    // checks for.
    FakeUrlLauncher* m_launcher = nullptr;
};

void DialogsTest::init() {
    m_launcher = &FakeUrlLauncher::install();
    m_window = std::make_unique<PageStackWindow>();
    QVERIFY(m_window->showAndWait());
}

void DialogsTest::cleanup() {
    // The window goes first; a held launcher call may outlive its dialog, as
    // pendingOpenUrlFinishesAfterDialogClosed also relies on.
    m_window.reset();
    // Let held launcher calls finish before their launcher goes away.
    if (m_launcher) {
        // Turned off before the release, so that a query made while the held ones resume is not
        // held in turn.
        m_launcher->holdCanLaunch = false;
        m_launcher->release();
        QTRY_COMPARE(m_launcher->pendingCanLaunch, 0);
    }
    platform::UrlLauncher::setInstance(nullptr);
}

// "result" opens the result dialog; any other value opens the error dialog.
QWidget* DialogsTest::openDialog(const QString& which) {
    if (which == u"result")
        return submission::showResultDialog(m_window->homePage(), http::CheckedText(url))
            ->content();
    return submission::showErrorDialog(m_window->homePage(), u"Date is in the past"_qs)->content();
}

// Searches the top layer only, so the result is null when no dialog is open or the top one has no
// such button.
QPushButton* DialogsTest::button(const QString& name) const {
    ui::ModalLayer* layer = m_window->stack()->topLayer();
    return layer ? layer->findChild<QPushButton*>(name) : nullptr;
}

void DialogsTest::resultDialogShowsUrlAsReceived_data() {
    QTest::addColumn<QString>("urlText");
    QTest::newRow("URL") << url;
    // Line breaks and blanks at the ends have rows of their own because the text must not be
    // trimmed.
    QTest::newRow("trailing line break") << url + "\n";
    QTest::newRow("blanks around") << "  " + url + "\t";
    QTest::newRow("several lines") << "first\r\nsecond";
    QTest::newRow("markup stays text") << "<b>https://x.example</b>";
    QTest::newRow("empty") << "";
}

void DialogsTest::resultDialogShowsUrlAsReceived() {
    QFETCH(QString, urlText);
    ui::ModalLayer* layer =
        submission::showResultDialog(m_window->homePage(), http::CheckedText(urlText));

    // The returned layer must also be the top one, since button() looks for its buttons there.
    QCOMPARE(m_window->stack()->topLayer(), layer);
    QWidget* card = layer->content();
    QCOMPARE(card->objectName(), "resultDialog");
    QCOMPARE(card->findChild<QLabel*>("dialogTitle")->text(), "Generated URL");
    QCOMPARE(card->findChild<QLabel*>("urlIntro")->text(), "Here is your URL:");
    auto* urlView = card->findChild<ui::SelectableText*>("urlText");
    // text() keeps "first\r\nsecond" as received, while toPlainText() yields "first\nsecond", so
    // the two are compared with different strings.
    QCOMPARE(urlView->text(), urlText);
    // Plain text: markup stays text; each line break, CR LF included, ends one line.
    QCOMPARE(urlView->toPlainText(), QString(urlText).replace(u"\r\n"_qs, u"\n"_qs));
    QCOMPARE(urlView->font().weight(), QFont::Bold);
    QVERIFY(urlView->isReadOnly());
    QCOMPARE(urlView->textInteractionFlags(),
             Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // mapTo() brings both positions into the card's coordinates, as x() alone is relative to each
    // widget's own parent. The URL may start further left than the intro, but not further right.
    QVERIFY(urlView->mapTo(card, QPoint()).x() <=
            card->findChild<QLabel*>("urlIntro")->mapTo(card, QPoint()).x());
    // The note belongs to shortened texts only; see textTooLongToLayOutIsShortenedWithANote.
    QVERIFY(!card->findChild<QLabel*>("hiddenCharactersNote"));

    QPushButton* open = button("openUrlButton");
    QPushButton* close = button("closeButton");
    // Stops the test before a null pointer from button() is used.
    QVERIFY(open && close);
    QCOMPARE(open->text(), "Open URL");
    QCOMPARE(close->text(), "Close");
    QVERIFY(open->isEnabled() && close->isEnabled());
    QVERIFY(open->isFlat() && close->isFlat());
    QVERIFY(open->mapTo(card, QPoint()).x() < close->mapTo(card, QPoint()).x());
}

void DialogsTest::errorDialogShowsValue_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("text") << "Date is in the past";
    QTest::newRow("several lines") << "one\ntwo";
    QTest::newRow("markup stays text") << "<i>x</i>";
    QTest::newRow("compact JSON") << R"({"code":7})";
}

void DialogsTest::errorDialogShowsValue() {
    QFETCH(QString, text);
    QWidget* card = submission::showErrorDialog(m_window->homePage(), text)->content();

    QCOMPARE(card->objectName(), "errorDialog");
    QCOMPARE(card->findChild<QLabel*>("dialogTitle")->text(), "Error");
    auto* view = card->findChild<ui::SelectableText*>("errorText");
    QCOMPARE(view->text(), text);
    QCOMPARE(view->toPlainText(), text);
    QCOMPARE(view->font().weight(), QFont::Normal);
    // Counting all the push buttons, rather than looking for Close alone, also proves that the
    // error dialog offers no Open URL.
    const QList<QPushButton*> buttons = card->findChildren<QPushButton*>();
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(buttons.first()->objectName(), "closeButton");
    QCOMPARE(buttons.first()->text(), "Close");
}

void DialogsTest::closesLikeClose_data() {
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("closes");
    // Two dialogs, each with three actions that close it and one that must not, give eight rows.
    for (const char* dialog : {"result", "error"}) {
        for (const char* action : {"Close", "Escape", "barrier click"})
            QTest::addRow("%s, %s", dialog, action) << dialog << action << true;
        QTest::addRow("%s, click on the card", dialog) << dialog << "card click" << false;
    }
}

void DialogsTest::closesLikeClose() {
    QFETCH(QString, dialog);
    QFETCH(QString, action);
    QFETCH(bool, closes);
    // A QPointer turns null when its widget is deleted, which lets the last check tell a deleted
    // card from a hidden one.
    QPointer<QWidget> card = openDialog(dialog);
    ui::ModalLayer* layer = m_window->stack()->topLayer();

    if (action == u"Close") {
        QTest::mouseClick(button("closeButton"), Qt::LeftButton);
    } else if (action == u"Escape") {
        // The key goes to whichever widget has the focus, so wait until that lies inside the
        // dialog; sent earlier, it could reach the page beneath or find no widget at all.
        QTRY_VERIFY(QApplication::focusWidget() && card->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    } else if (action == u"barrier click") {
        // The point must lie on the barrier. If the card covered it, the click below would be one
        // on the card and the row would test the wrong case.
        QVERIFY(!card->geometry().contains(QPoint(4, 4)));
        QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(4, 4));
    } else {
        // The same offset, but relative to the card, so the click lands just inside its corner.
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(4, 4));
    }

    if (!closes) {
        QCOMPARE(openLayerCount(*m_window->stack()), 1);
        QVERIFY(card->isVisible());
        return;
    }
    // The layer must no longer count as open once the click or key press returns, whereas the card
    // may be deleted later by the event loop; hence only the next check waits.
    QCOMPARE(openLayerCount(*m_window->stack()), 0);
    QTRY_VERIFY(card.isNull());
}

void DialogsTest::shortTextIsAsTallAsItsLines_data() {
    QTest::addColumn<QString>("which");
    QTest::newRow("result") << "result";
    QTest::newRow("error") << "error";
}

// A one-line text leaves no blank lines between itself and the buttons.
void DialogsTest::shortTextIsAsTallAsItsLines() {
    QFETCH(QString, which);
    QWidget* card = openDialog(which);
    auto* text = card->findChild<ui::SelectableText*>();
    QVERIFY(text);
    // Wait for the layout to settle: in a view narrower than its hint the line could wrap, and the
    // height compared next would not be that of one line.
    QTRY_VERIFY(text->width() > text->sizeHint().width());
    QTRY_COMPARE(text->height(), text->sizeHint().height());
    // One block with one line confirms that the height compared above belongs to a single line and
    // not to wrapped text.
    QCOMPARE(text->document()->blockCount(), 1);
    QCOMPARE(text->document()->firstBlock().layout()->lineCount(), 1);
}

void DialogsTest::longTextsAreShownWhole_data() {
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QSize>("windowSize");
    QTest::addColumn<bool>("scrolls");
    QTest::addColumn<bool>("wholeWords");

    // 28 + 120 = 148 characters without a blank, so its lines cannot be required to end at one;
    // its rows set wholeWords to false.
    const QString longRun = "https://countdown.example/c/" + QString(120, u'x');
    QStringList words;
    for (int i = 1; i <= 80; ++i)
        words.append(QStringLiteral("word%1").arg(i));
    const QString manyWords = words.join(u' ');
    QStringList lines;
    // Even at 3 px a line, 400 lines take 1200 px, more than the 800 px of the taller window, so
    // these rows must scroll at both sizes although no line is long.
    for (int i = 1; i <= 400; ++i)
        lines.append(QStringLiteral("line %1").arg(i));
    const QString manyLines = lines.join(u'\n');
    const QString hugeRun(20'000, u'y');
    // Each text is tried in a narrow and a wide window, because the width decides where lines wrap
    // and so how tall the card becomes.
    for (const QSize& size : {QSize(480, 640), QSize(1200, 800)}) {
        const QByteArray window = QByteArray::number(size.width()) + " px";
        QTest::addRow("URL with a 120-character run, %s", window.constData())
            << "result" << longRun << size << false << false;
        QTest::addRow("80-word error, %s", window.constData())
            << "error" << manyWords << size << false << true;
        QTest::addRow("400-line error, %s", window.constData())
            << "error" << manyLines << size << true << true;
        QTest::addRow("20,000-character URL, %s", window.constData())
            << "result" << hugeRun << size << true << false;
    }
}

void DialogsTest::longTextsAreShownWhole() {
    QFETCH(QString, dialog);
    QFETCH(QString, text);
    QFETCH(QSize, windowSize);
    QFETCH(bool, scrolls);
    QFETCH(bool, wholeWords);
    m_window->window()->resize(windowSize);
    // The stack may take its new size only after events are processed. Going on earlier would
    // measure the dialog against the old size.
    QTRY_COMPARE(m_window->stack()->size(), windowSize);

    QWidget* card =
        dialog == u"result"
            ? submission::showResultDialog(m_window->homePage(), http::CheckedText(text))->content()
            : submission::showErrorDialog(m_window->homePage(), text)->content();
    auto* view =
        card->findChild<ui::SelectableText*>(dialog == u"result" ? "urlText" : "errorText");
    // The largest rectangle the card may fill: the stack less the margins a layer keeps around its
    // content.
    const QRect area = withinLayerMargins(m_window->stack()->rect());
    // The card settles once the text knows its width; a tall text first grows it up to the
    // window's height.
    QTRY_COMPARE(view->verticalScrollBar()->maximum() > 0, scrolls);
    // A text may scroll only after the card has used all the height there is; scrolling in a card
    // that could still grow would hide text needlessly.
    if (scrolls)
        QTRY_COMPARE(card->height(), area.height());
    QVERIFY2(area.contains(card->geometry()), "the dialog does not fit in the window");
    QVERIFY(button("closeButton")->isVisible());
    // isVisible() is also true for a widget placed outside its parent's area, so the button's
    // rectangle is checked against the card as well.
    QVERIFY(card->rect().contains(button("closeButton")->geometry()));
    verifyShownWhole(view, wholeWords);
}

void DialogsTest::textTooLongToLayOutIsShortenedWithANote_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("note");
    // The limit counts QString's UTF-16 units, of which this emoji takes two, while the note
    // counts code points. In the first row 1,233 + 2 = 1,235 units are cut, yet 1,234 characters
    // are reported.
    const qsizetype limit = ui::SelectableText::maxShownCharacters;
    const QString emoji = u"\U0001F600"_qs;
    // Characters are code points: the emoji at the end counts once.
    QTest::newRow("pair at the end") << QString(limit, u'a') + QString(1233, u'b') + emoji
                                     << QString(limit, u'a') << "1,234 characters not shown";
    // A pair across the limit is left out whole.
    QTest::newRow("pair across the limit")
        << QString(limit - 1, u'a') + emoji << QString(limit - 1, u'a') << "1 character not shown";
    // With an even limit, limit / 2 pairs fill it exactly; the 3 pairs beyond it are 6 units but 3
    // characters.
    QTest::newRow("pairs only") << emoji.repeated(limit / 2 + 3) << emoji.repeated(limit / 2)
                                << "3 characters not shown";
}

void DialogsTest::textTooLongToLayOutIsShortenedWithANote() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(QString, note);
    submission::showResultDialog(m_window->homePage(), http::CheckedText(text));
    ui::ModalLayer* layer = m_window->stack()->topLayer();

    auto* view = layer->findChild<ui::SelectableText*>("urlText");
    QCOMPARE(view->toPlainText(), shown);
    QCOMPARE(layer->findChild<QLabel*>("hiddenCharactersNote")->text(), note);

    // Open URL still hands on the whole text.
    QTest::mouseClick(button("openUrlButton"), Qt::LeftButton);
    QTRY_COMPARE(m_launcher->canLaunchCalls, QStringList{text});
}

void DialogsTest::textIsReachedByTabAndCopied_data() {
    QTest::addColumn<QString>("dialog");
    // The last stop repeats the first, which proves that Tab goes round inside the dialog and does
    // not escape to the page beneath.
    QTest::addColumn<QStringList>("tabStops"); // from the first focus on
    QTest::newRow("result") << "result"
                            << QStringList{"openUrlButton", "closeButton", "urlText",
                                           "openUrlButton"};
    QTest::newRow("error") << "error" << QStringList{"closeButton", "errorText", "closeButton"};
}

void DialogsTest::textIsReachedByTabAndCopied() {
    QFETCH(QString, dialog);
    QFETCH(QStringList, tabStops);
    QWidget* card = openDialog(dialog);
    const QString expected = dialog == u"result" ? url : u"Date is in the past"_qs;

    QStringList reached;
    QTRY_VERIFY(QApplication::focusWidget());
    // The first stop is recorded without a key press, being the focus the dialog takes by itself;
    // each later one follows a single Tab.
    for (qsizetype i = 0; i < tabStops.size(); ++i) {
        if (i > 0)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached.append(QApplication::focusWidget()->objectName());
    }
    QCOMPARE(reached, tabStops);

    // The text view is next to last in both rows: index 4 - 2 = 2 gives "urlText", index 3 - 2 = 1
    // gives "errorText".
    auto* view = qobject_cast<ui::SelectableText*>(
        card->findChild<QWidget*>(tabStops.at(tabStops.size() - 2)));
    QVERIFY(view);
    view->setFocus();
    // Cleared so that the comparison cannot pass on text that was already there.
    QApplication::clipboard()->clear();
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), expected);

    // A double click selects a word with the mouse.
    QApplication::clipboard()->clear();
    // Brings the start of the text into view, so that the point clicked next falls on its first
    // word.
    view->moveCursor(QTextCursor::Start);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, QPoint(4, 4));
    QVERIFY(view->textCursor().hasSelection());
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QVERIFY(!QApplication::clipboard()->text().isEmpty());
    // How far a word reaches is left open; the selection only has to begin where the text does, as
    // "Date" does in "Date is in the past".
    QVERIFY(expected.startsWith(QApplication::clipboard()->text()));
}

void DialogsTest::openUrlAsksThenLaunches_data() {
    QTest::addColumn<QString>("urlText");
    // The answer the fake launcher is told to give, not a judgement on the URL: the dialog must
    // pass on any text and obey the reply.
    QTest::addColumn<bool>("canLaunch");
    QTest::newRow("yes") << url << true;
    QTest::newRow("yes, trailing line break") << url + "\r\n" << true;
    QTest::newRow("no") << "file:///etc/passwd" << false;
    QTest::newRow("no, blanks kept") << " " + url + "\n" << false;
    QTest::newRow("no, empty") << "" << false;
}

void DialogsTest::openUrlAsksThenLaunches() {
    QFETCH(QString, urlText);
    QFETCH(bool, canLaunch);
    m_launcher->answer = canLaunch;
    submission::showResultDialog(m_window->homePage(), http::CheckedText(urlText));

    // Capturing starts after the dialog is open, so the bytes compared below come from the click.
    OutputCapture console(stdout);
    QTest::mouseClick(button("openUrlButton"), Qt::LeftButton);

    QTRY_COMPARE(m_launcher->canLaunchCalls, QStringList{urlText});
    QCOMPARE(m_launcher->launchCalls, canLaunch ? QStringList{urlText} : QStringList{});
    // The refused text is printed unchanged and followed by a line break of its own, so the row
    // that ends in "\n" prints two line breaks.
    QCOMPARE(console.bytes(),
             canLaunch ? QByteArray() : ("Could not launch " + urlText + "\n").toUtf8());
    // The dialog stays open whether the link was launched or refused.
    QCOMPARE(openLayerCount(*m_window->stack()), 1);
}

void DialogsTest::launcherErrorIsReportedAndDialogStaysUsable_data() {
    QTest::addColumn<bool>("failCanLaunch");
    QTest::addColumn<QString>("report");
    // Launch requests recorded by the time of the error: a failing query stops before any is made
    // (0), while a failing request has already been recorded (1).
    QTest::addColumn<int>("launches");
    QTest::newRow("can-launch query fails")
        << true << "Unhandled error: can-launch query broke" << 0;
    QTest::newRow("launch request fails") << false << "Unhandled error: launch request broke" << 1;
}

void DialogsTest::launcherErrorIsReportedAndDialogStaysUsable() {
    QFETCH(bool, failCanLaunch);
    QFETCH(QString, report);
    QFETCH(int, launches);
    m_launcher->failCanLaunch = failCanLaunch;
    // Exactly one of the two steps fails in each row, so the report can be traced to that step.
    m_launcher->failLaunch = !failCanLaunch;
    QPointer<QWidget> card = openDialog("result");

    OutputCapture console(stdout);
    OutputCapture errors(stderr);
    QTest::mouseClick(button("openUrlButton"), Qt::LeftButton);
    QTRY_COMPARE(unhandledErrorReports(errors), QStringList{report});
    QCOMPARE(m_launcher->launchCalls.size(), launches);
    // The window shows it too, beneath the dialog's barrier and not covered by it.
    auto* notice = m_window->window()->findChild<ui::NoticeBar*>();
    QVERIFY(notice && notice->isVisible());
    // The notice and standard error carry the same message; only the line on standard error has
    // the "Unhandled error: " prefix.
    QCOMPARE("Unhandled error: " + notice->accessibleName(), report);
    // childAt() returns the widget that is visible at the notice's centre. If the barrier or the
    // dialog lay over it, that widget would not be part of the notice.
    QVERIFY(notice->isAncestorOf(m_window->window()->childAt(notice->geometry().center())));
    QCOMPARE(console.bytes(), QByteArray());

    // Still open and usable: it asks again, and Close still closes it.
    QCOMPARE(openLayerCount(*m_window->stack()), 1);
    m_launcher->failCanLaunch = m_launcher->failLaunch = false;
    QTest::mouseClick(button("openUrlButton"), Qt::LeftButton);
    // The retry adds one request to those recorded before: 0 becomes 1, and 1 becomes 2.
    QTRY_COMPARE(m_launcher->launchCalls.size(), launches + 1);
    // The capture has run since before the first click, so a total of one means that the retry
    // reported nothing.
    QCOMPARE(unhandledErrorReports(errors).size(), 1);
    QTest::mouseClick(button("closeButton"), Qt::LeftButton);
    QTRY_VERIFY(card.isNull());
}

void DialogsTest::pendingOpenUrlFinishesAfterDialogClosed() {
    // Set before the click, so that the query is still unanswered when the dialog closes.
    m_launcher->holdCanLaunch = true;
    QPointer<QWidget> card = openDialog("result");
    QTest::mouseClick(button("openUrlButton"), Qt::LeftButton);
    // Compared without waiting: the query must have been made by the time mouseClick() returns.
    QCOMPARE(m_launcher->pendingCanLaunch, 1);

    QTest::mouseClick(button("closeButton"), Qt::LeftButton);
    // Waits for the card to be really deleted, so that whatever runs after release() has no dialog
    // left to lean on.
    QTRY_VERIFY(card.isNull());
    QVERIFY(m_launcher->launchCalls.isEmpty());

    m_launcher->release();
    QTRY_COMPARE(m_launcher->launchCalls, QStringList{url});
}

// A second press while the first query is unanswered is neither dropped nor merged with it: two
// queries are pending together, and each ends in a launch of its own.
void DialogsTest::pressingOpenUrlTwiceAsksTwice() {
    m_launcher->holdCanLaunch = true;
    openDialog("result");
    QTest::mouseClick(button("openUrlButton"), Qt::LeftButton);
    QTest::mouseClick(button("openUrlButton"), Qt::LeftButton);
    // The extra parentheses keep the comma inside the braces from being read as a separator
    // between macro arguments.
    QCOMPARE(m_launcher->canLaunchCalls, (QStringList{url, url}));
    QCOMPARE(m_launcher->pendingCanLaunch, 2);

    m_launcher->release();
    QTRY_COMPARE(m_launcher->launchCalls, (QStringList{url, url}));
    QCOMPARE(openLayerCount(*m_window->stack()), 1);
}

void DialogsTest::desktopThatCannotOpenTheLinkShowsANotice_data() {
    QTest::addColumn<QByteArray>("xdgOpen");
    QTest::addColumn<QString>("reason");
    QTest::newRow("xdg-open finds no program (3)")
        << QByteArray("exit 3") << "xdg-open found no program to open it with (exit code 3)";
    QTest::newRow("the program it chose fails (4)")
        << QByteArray("exit 4") << "the program that xdg-open chose failed (exit code 4)";
    QTest::newRow("no xdg-open") << QByteArray() << "xdg-open was not found";
}

void DialogsTest::desktopThatCannotOpenTheLinkShowsANotice() {
    QFETCH(QByteArray, xdgOpen);
    QFETCH(QString, reason);
    // The test's session bus has no portal; PATH holds the stand-in xdg-open alone, if any.
    QTemporaryDir bin;
    if (!xdgOpen.isEmpty()) {
        QFile program(bin.filePath("xdg-open"));
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.write("#!/bin/sh\n" + xdgOpen + "\n");
        // Closed before it is run, since Linux refuses to execute a file that is still open for
        // writing.
        program.close();
        // The owner needs read permission as well, because the shell has to read the script it
        // runs.
        program.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    }
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.path().toUtf8());
    // Waits long enough for xdg-open to end on a busy machine.
    platform::UrlLauncher::setInstance(std::make_unique<platform::DesktopUrlLauncher>(
        platform::DesktopLaunchWaits{.portalAnswer = 30s, .xdgOpenEnd = 30s}));
    // The fake is no longer the installed launcher and must not be used again; null makes
    // cleanup() skip the step that releases its held calls.
    m_launcher = nullptr;
    openDialog("result");

    OutputCapture console(stdout);
    OutputCapture errors(stderr);
    QTest::mouseClick(button("openUrlButton"), Qt::LeftButton);
    // Longer than the QTRY macros' default of five seconds, because a real process may have to
    // start and end first.
    QTRY_COMPARE_WITH_TIMEOUT(unhandledErrorReports(errors).size(), 1, 30000);
    // Restored once the report has arrived, as later tests share this process and its environment.
    qputenv("PATH", path);
    auto* notice = m_window->window()->findChild<ui::NoticeBar*>();
    QVERIFY(notice && notice->isVisible());
    // The reason is only the middle of the message; the link follows on a line of its own,
    // complete and ready to copy.
    QCOMPARE(notice->message(),
             "The desktop could not open the link: " + reason + ". Copy it from here:\n" + url);
    QCOMPARE(notice->kind(), ui::NoticeBar::Kind::Failure);
    QCOMPARE(console.bytes(), QByteArray());
    // The dialog stays open, and its link is still at hand.
    QCOMPARE(openLayerCount(*m_window->stack()), 1);
    QVERIFY(button("openUrlButton")->isEnabled());
}

// The application object has to exist before any widget. Locals are destroyed in reverse order, so
// the test object, and any window it still holds, goes before the application does.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    DialogsTest test;
    return runTestsWithSeparateLog(&test, argc, argv);
}
#include "tst_dialogs.moc"
