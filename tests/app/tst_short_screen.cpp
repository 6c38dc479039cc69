/*
 * Starts a private X server, points Qt at it through the environment and then runs the tests in
 * this same process. One test checks that the window fits the screen; the other walks the form
 * with the Tab key and checks that the focused control has been scrolled fully into view.
 * Rectangles are compared in global logical coordinates, so widgets at different depths can be set
 * against each other. The order in main matters: the server must name its display before the
 * application object is made, and must outlive it.
 */
#include "app_window.h"
#include "form/form_screen.h"
#include "ui/action_button.h"
#include "ui/form.h"
#include "ui/page_stack.h"
#include "ui/scrolling_page.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>

// The main window on a 1280x800 X server at scale factor 2, as on a laptop at 200 %: 640x400
// logical pixels, less than the form needs with a title bar above it.
class ShortScreenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void windowOpensWithinTheAvailableArea();
    void eachControlComesIntoViewOnTheScreen_data();
    void eachControlComesIntoViewOnTheScreen();
};

namespace {

QRect globalRect(const QWidget* widget) {
    return {widget->mapToGlobal(QPoint(0, 0)), widget->size()};
}

QString describe(const QRect& rect) {
    return QStringLiteral("%1x%2 at %3,%4")
        .arg(rect.width())
        .arg(rect.height())
        .arg(rect.x())
        .arg(rect.y());
}

} // namespace

void ShortScreenTest::windowOpensWithinTheAvailableArea() {
    AppWindow app;
    QWidget* window = app.window();
    // Confirms the conditions of the test, 1280x800 divided by 2. Were the scale factor ignored,
    // the window would have ample room and the check below would show nothing.
    QCOMPARE(window->screen()->geometry().size(), QSize(640, 400));
    QCOMPARE(window->devicePixelRatio(), 2.0);
    const QRect available = window->screen()->availableGeometry();
    // Also once it has made room for the pickers.
    QVERIFY(!app.pageStack().reservedRoomForLayer().isEmpty());
    // The frame includes a title bar where there is one. It is polled because the window may still
    // be moved or resized by pending events.
    QTRY_VERIFY2(available.contains(window->frameGeometry()),
                 qPrintable(describe(window->frameGeometry())));
}

void ShortScreenTest::eachControlComesIntoViewOnTheScreen_data() {
    QTest::addColumn<int>("tabs");
    QTest::addColumn<QString>("control");
    QTest::newRow("Name") << 0 << "nameField";
    QTest::newRow("Date") << 1 << "dateField";
    QTest::newRow("Time") << 2 << "timeField";
    QTest::newRow("Message") << 3 << "messageField";
    QTest::newRow("Submit") << 4 << "submitButton";
    // The fifth Tab wraps round from Submit to the first field, so the form has to scroll back up
    // as well.
    QTest::newRow("back to Name") << 5 << "nameField";
}

void ShortScreenTest::eachControlComesIntoViewOnTheScreen() {
    QFETCH(int, tabs);
    QFETCH(QString, control);
    AppWindow app;
    FormScreen& screen = app.screen();
    // The row counts Tabs from this field. Before it has focus there may be no focus widget to
    // send keys to.
    QTRY_VERIFY(screen.nameField->lineEdit()->hasFocus());
    // The focus widget is looked up again for each key, since every Tab moves it.
    for (int i = 0; i < tabs; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    auto* wanted = screen.findChild<QWidget*>(control);
    QVERIFY(wanted);
    QWidget* focused = QApplication::focusWidget();
    // In a field the focus lies on the line edit inside, while the button takes it itself.
    QVERIFY(focused == wanted || wanted->isAncestorOf(focused));

    // The whole control, caption and all, inside the part of the form that shows, and on the
    // screen.
    const QRect shown = globalRect(app.window()->findChild<ui::ScrollingPage*>()->viewport());
    const QRect rect = globalRect(wanted);
    QVERIFY2(shown.contains(rect),
             qPrintable(describe(rect) + QStringLiteral(" outside ") + describe(shown)));
    // Being inside the viewport is not enough: the window itself could reach beyond the screen.
    const QRect onScreen = app.window()->screen()->geometry();
    QVERIFY2(onScreen.contains(rect), qPrintable(describe(rect)));
}

int main(int argc, char** argv) {
    // An X server of the test's own, which ends with the test; it says its display on fd 1.
    QProcess server;
    // Runs in the child between fork and exec, where only simple calls such as this one are
    // allowed. The setting survives exec, so the server also ends if the test crashes before it
    // reaches terminate().
    server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    server.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                  QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                  QStringLiteral("1280x800x24")});
    // QProcess can wait like this without an event loop, which matters as no application object
    // exists yet.
    if (!server.waitForStarted()) {
        std::fprintf(stderr, "Xvfb did not start: install xvfb (scripts/install-deps.sh)\n");
        return 1;
    }
    QByteArray display;
    // The number may come in pieces, so this reads up to the newline. It ends early if the server
    // exits or says nothing for 30 seconds.
    while (!display.endsWith('\n') && server.waitForReadyRead(30000))
        display += server.readAllStandardOutput();
    if (display.trimmed().isEmpty()) {
        std::fprintf(stderr, "Xvfb named no display\n");
        return 1;
    }
    // The line read as 99 and a newline becomes :99.
    qputenv("DISPLAY", ':' + display.trimmed());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_SCALE_FACTOR", "2");
    int exitCode;
    {
        // The block destroys the application before the server is stopped; losing the X connection
        // while Qt still used it would end the process before it could return its result.
        QApplication application(argc, argv);
        ShortScreenTest test;
        exitCode = QTest::qExec(&test, argc, argv);
    }
    server.terminate();
    // Waits for the server to end, so that its QProcess is not destroyed while it still runs.
    server.waitForFinished();
    return exitCode;
}

#include "tst_short_screen.moc"
