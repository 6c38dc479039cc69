/*
 * Opens the real main window through AppWindow and checks what a user would see: captions, icon,
 * colours read from grabbed pixels, toolkit texts and sizes. Most tests build a window of their
 * own, while the opening geometry is computed by a plain function and checked from a table without
 * one. What arrives through the event loop, such as focus, the icon or a picker, is polled for
 * before it is examined. The program runs under a German locale that main sets before the
 * application object exists, and the language test depends on that.
 */
#include "app/app_bar.h"
#include "app/desktop_identity.h"
#include "app/install_url_launcher.h"
#include "app/run_app.h"
#include "app_window.h"
#include "form/api_call_form.h"
#include "form/api_call_form_state.h"
#include "form/form_screen.h"
#include "output_capture.h"
#include "platform/detached_task.h"
#include "test_main.h"
#include "ui/action_button.h"
#include "ui/form.h"
#include "ui/page_stack.h"
#include "ui/pickers.h"
#include "ui/theme.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <stdexcept>

class MainWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void showsTitleInCaptionAndAppBar();
    void belongsToItsDesktopEntryAndShowsItsIcon();
    void keepsLightThemeUnderDarkDesktopPalette();
    void paintsControlsInTheThemeColours();
    void showsToolkitTextsInUsEnglishUnderOtherLocale();
    void failedLauncherRegistrationIsReportedAndStartUpGoesOn();
    void opensWithinTheAvailableArea_data();
    void opensWithinTheAvailableArea();
    void neverShrinksBelowTheFormAndThePickers();
};

void MainWindowTest::showsTitleInCaptionAndAppBar() {
    AppWindow app;
    QCOMPARE(app.window()->windowTitle(), QString("Nortavel"));
    auto* appBar = app.window()->findChild<AppBar*>();
    QVERIFY(appBar);
    auto* title = appBar->findChild<QLabel*>("appBarTitle");
    QVERIFY(title);
    QCOMPARE(title->text(), QString("Nortavel"));
    // The app bar is painted in the primary colour, edge to edge.
    const QImage bar = appBar->grab().toImage();
    QCOMPARE(bar.pixelColor(2, 2), ui::theme::primary);
    QCOMPARE(bar.pixelColor(bar.width() - 3, bar.height() - 3), ui::theme::primary);
    // The form fills the body below it.
    QVERIFY(app.form().geometry().top() >= appBar->geometry().bottom());
}

void MainWindowTest::belongsToItsDesktopEntryAndShowsItsIcon() {
    AppWindow app;
    // The name under which the desktop entry is installed.
    QCOMPARE(QGuiApplication::desktopFileName(), QString("org.nortavel.Nortavel"));
    // The icon comes once the window has painted its first frame.
    QTRY_VERIFY(!app.window()->windowIcon().availableSizes().isEmpty());
    const QIcon icon = app.window()->windowIcon();
    // Each size must be present in its own right; asking for a pixmap alone would not show a gap,
    // since QIcon scales down a larger one.
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        QVERIFY2(icon.availableSizes().contains(QSize(size, size)),
                 qPrintable(QString::number(size)));
    // Our own drawing, on the primary colour: not a blank or a generic icon.
    const QImage image = icon.pixmap(QSize(64, 64)).toImage();
    QCOMPARE(image.size(), QSize(64, 64));
    QCOMPARE(image.pixelColor(8, 32), ui::theme::primary);
    // Only opacity is required near the middle, which leaves the drawing free to use another
    // colour there.
    QCOMPARE(image.pixelColor(32, 36).alpha(), 255);
}

void MainWindowTest::keepsLightThemeUnderDarkDesktopPalette() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, Qt::black);
    dark.setColor(QPalette::Text, Qt::white);
    // Set before the window is built, so that start-up meets the dark colours as it would on a
    // dark desktop.
    QApplication::setPalette(dark);

    AppWindow app;
    const QPalette palette = app.form().palette();
    // Lightness runs from 0 to 255. The dark palette's window colour has 32 and its text 255, so
    // either one leaking through fails clearly, while the theme's exact shades stay free.
    QVERIFY(palette.color(QPalette::Window).lightness() > 200);
    QVERIFY(palette.color(QPalette::Base).lightness() > 200);
    QVERIFY(palette.color(QPalette::WindowText).lightness() < 80);
    QCOMPARE(palette.color(QPalette::Highlight), ui::theme::primary);
}

void MainWindowTest::paintsControlsInTheThemeColours() {
    AppWindow app;
    FormScreen& screen = app.screen();
    QLineEdit* name = screen.nameField->lineEdit();
    AppWindow::click(name);
    // Focus arrives through the event loop; a grab taken earlier could show the unfocused border.
    QTRY_VERIFY(name->hasFocus());
    // The focused field's border, and the raised button's face, enabled and disabled.
    const QImage field = name->grab().toImage();
    // The top row at half the width lies on the border, away from the corners.
    QCOMPARE(field.pixelColor(field.width() / 2, 0), ui::theme::primary);
    const QPoint face(8, screen.submitButton->height() / 2);
    QCOMPARE(screen.submitButton->grab().toImage().pixelColor(face), ui::theme::primary);
    screen.submitButton->setEnabled(false);
    // grab() paints the widget anew, so the disabled look is there without waiting for a repaint.
    QCOMPARE(screen.submitButton->grab().toImage().pixelColor(face), ui::theme::disabledContainer);
}

void MainWindowTest::showsToolkitTextsInUsEnglishUnderOtherLocale() {
    // Makes sure the setting in main took effect: on an English system the checks below would
    // prove nothing.
    QCOMPARE(QLocale::system().language(), QLocale::German);
    // A fixed date well before the end of the month: the picker proposes the following day, 21
    // November, so the month shown does not depend on when the test runs.
    AppWindow app(QDateTime(QDate(2026, 11, 20), QTime(9, 0)));
    // A default-constructed QLocale is the application's default, as opposed to the system's
    // German one above.
    QCOMPARE(QLocale().name(), QString("en_US"));

    // Started without waiting for a result, so the picker stays open while the test looks into it.
    platform::runDetached(app.state().pickDate());
    QTRY_VERIFY(app.topLayer());
    auto* calendar = app.topLayer()->findChild<QCalendarWidget*>();
    QVERIFY(calendar);
    // This is the name Qt gives the button inside its own calendar. It is not part of the public
    // interface, hence the null check.
    auto* monthButton = calendar->findChild<QToolButton*>("qt_calendar_monthbutton");
    QVERIFY(monthButton);
    QCOMPARE(monthButton->text(), QString("November"));
    // Day 1 is Monday. The short day name is what tells the languages apart, since November is
    // spelt alike in both.
    QCOMPARE(calendar->locale().dayName(1, QLocale::ShortFormat), QString("Mon"));
}

void MainWindowTest::failedLauncherRegistrationIsReportedAndStartUpGoesOn() {
    // Must exist before the call, so that the message is printed into it.
    OutputCapture out(stdout);
    // The exception has to be caught inside the call; one that escaped would end the test here.
    installUrlLauncher([] { throw std::runtime_error("no desktop session"); });
    const QStringList lines = out.lines();
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines[0].contains("no desktop session"));
    QVERIFY(lines[0].contains("may not work as expected"));

    AppWindow app;
    QVERIFY(app.window()->isVisible());
    QCOMPARE(app.window()->windowTitle(), QString("Nortavel"));
}

void MainWindowTest::opensWithinTheAvailableArea_data() {
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QRect>("expected");
    const QSize minimum(328, 380);
    // The room is the available area less 8 pixels at the sides and the bottom, 40 at the top.
    QTest::newRow("large screen: preferred size, centred")
        << QRect(0, 0, 1920, 1080) << minimum << QRect(720, 236, 480, 640);
    // The room starts at x 108 and is 1804 wide, so the window's left edge is 108 + (1804 - 480) /
    // 2 = 770.
    QTest::newRow("screen with a panel on the left")
        << QRect(100, 0, 1820, 1080) << minimum << QRect(770, 236, 480, 640);
    // The room is 624x402 at 8,40: the width fits and is centred, 8 + (624 - 480) / 2 = 80, and
    // the height is cut from 640 to 402.
    QTest::newRow("1280x900 at scale 2: shorter than preferred")
        << QRect(0, 0, 640, 450) << minimum << QRect(80, 40, 480, 402);
    QTest::newRow("narrow and short: the room in both ways")
        << QRect(0, 0, 400, 500) << minimum << QRect(8, 40, 384, 452);
    // The room of 304x252 is less than the minimum, which wins. The window then keeps the room's
    // top left corner and runs over the right and bottom edges.
    QTest::newRow("smaller than the minimum: the minimum, title bar on screen")
        << QRect(0, 0, 320, 300) << minimum << QRect(8, 40, 328, 380);
}

void MainWindowTest::opensWithinTheAvailableArea() {
    QFETCH(QRect, available);
    QFETCH(QSize, minimum);
    QFETCH(QRect, expected);
    QCOMPARE(initialWindowGeometry(minimum, available), expected);
}

void MainWindowTest::neverShrinksBelowTheFormAndThePickers() {
    AppWindow app;
    QWidget* window = app.window();
    // Where the window has room, it opens at its preferred size.
    QCOMPARE(window->size(), QSize(480, 640));
    window->resize(200, 150);
    // The size asked for is too small both ways, so the window must stop at its minimum; the lines
    // below say what that minimum is made of.
    QTRY_COMPARE(window->size(), window->minimumSize());
    const QSize home = app.pageStack().homePage()->minimumSizeHint();
    const int margin = ui::PageStack::layerMargin();
    QCOMPARE(app.pageStack().reservedRoomForLayer(), ui::pickerMinimumSize());
    // The margin counts twice in each direction, once for each side of the picker.
    const QSize pickers = ui::pickerMinimumSize() + QSize(2 * margin, 2 * margin);
    // expandedTo takes the larger value for width and height separately, so the page may decide
    // one and the pickers the other.
    QCOMPARE(window->minimumSize(), home.expandedTo(pickers));
    // Small enough to fit a 1280x900 screen at scale 2 with room for the title bar.
    QVERIFY(window->minimumWidth() <= 640 - 16);
    // The 48 pixels are the 40 above and 8 below that the opening geometry also leaves free, so at
    // most 402 remain.
    QVERIFY(window->minimumHeight() <= 450 - 48);
}

int main(int argc, char** argv) {
    // A non-English desktop: the application's own locale must win.
    qunsetenv("LC_ALL");
    // LC_ALL and LC_TIME take precedence over LANG, so an inherited value would hide the German
    // one.
    qunsetenv("LC_TIME");
    qputenv("LANG", "de_DE.UTF-8");
    QApplication application(argc, argv);
    MainWindowTest test;
    return runTestsWithSeparateLog(&test, argc, argv);
}

#include "tst_main_window.moc"
