#include "ui/after_first_frame.h"

#include <QTest>
#include <QWidget>

#include <memory>

namespace {
class FrameCounter : public QWidget {
public:
    int frames = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++frames; }
};
} // namespace

class AfterFirstFrameTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void runsOnceAfterTheFirstFrame();
    void isDroppedWithAWindowThatNeverPainted();
};

void AfterFirstFrameTest::runsOnceAfterTheFirstFrame() {
    FrameCounter window;
    window.resize(200, 100);
    int runs = 0;
    int framesBeforeRun = -1;
    ui::afterFirstFrame(&window, [&] {
        ++runs;
        framesBeforeRun = window.frames;
    });
    QCoreApplication::processEvents();
    QCOMPARE(runs, 0); // not shown, nothing painted

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(runs, 1);
    QVERIFY(framesBeforeRun >= 1);
    // Nothing stays behind to run again on later frames.
    QTRY_VERIFY(window.children().isEmpty());
}

void AfterFirstFrameTest::isDroppedWithAWindowThatNeverPainted() {
    int runs = 0;
    auto window = std::make_unique<QWidget>();
    ui::afterFirstFrame(window.get(), [&] { ++runs; });
    window->show(); // shown, but gone before the loop paints it
    window.reset();
    QCoreApplication::processEvents();
    QCOMPARE(runs, 0);
}

QTEST_MAIN(AfterFirstFrameTest)
#include "tst_after_first_frame.moc"
