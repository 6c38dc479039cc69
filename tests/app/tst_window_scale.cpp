/*
 * Checks that the main window and its pickers fit a small screen at scale factor 2. The screen is
 * simulated: main writes a configuration for Qt's offscreen platform and sets the scale factor,
 * both before QApplication is created, because the platform reads them at start-up. The tests then
 * open the window, or a picker over it, and measure the result in logical pixels.
 */
#include "app_window.h"
#include "form/api_call_form_state.h"
#include "platform/detached_task.h"
#include "ui/page_stack.h"

#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

// The main window on a 1280x900 screen at scale factor 2: 640x450 logical pixels.
class WindowScaleTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void windowFitsTheAvailableArea();
    void pickersShowInFull_data();
    void pickersShowInFull();
};

void WindowScaleTest::windowFitsTheAvailableArea() {
    AppWindow app;
    QWidget* window = app.window();
    const QRect available = window->screen()->availableGeometry();
    // 1280 / 2 = 640 and 900 / 2 = 450. These two checks confirm that the simulated screen is in
    // force; without it the rest would say nothing about a small screen.
    QCOMPARE(available.size(), QSize(640, 450));
    QCOMPARE(window->devicePixelRatio(), 2.0);
    // The frame counts here, title bar included, not just the window's contents.
    QVERIFY2(available.contains(window->frameGeometry()),
             qPrintable(QStringLiteral("%1x%2 at %3,%4")
                            .arg(window->frameGeometry().width())
                            .arg(window->frameGeometry().height())
                            .arg(window->frameGeometry().x())
                            .arg(window->frameGeometry().y())));
    QVERIFY(window->width() >= window->minimumWidth());
    QVERIFY(window->height() >= window->minimumHeight());
}

void WindowScaleTest::pickersShowInFull_data() {
    QTest::addColumn<bool>("date");
    QTest::newRow("date picker") << true;
    QTest::newRow("time picker") << false;
}

void WindowScaleTest::pickersShowInFull() {
    QFETCH(bool, date);
    AppWindow app;
    platform::runDetached(date ? app.state().pickDate() : app.state().pickTime());
    // Empty when the card shows in full; otherwise the text becomes the failure message.
    const QString problem = app.shownTopCardProblem();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

int main(int argc, char** argv) {
    QTemporaryDir directory;
    const QString config = directory.filePath(QStringLiteral("screen.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": 1280,
                       "height": 900, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})") < 0)
        return 1;
    // Closed before QApplication starts, so that the whole configuration is on disk when the
    // platform plugin reads it.
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
    // The configured screen has a ratio of 1, so this factor alone brings the window's ratio to 2.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication application(argc, argv);
    WindowScaleTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_scale.moc"
