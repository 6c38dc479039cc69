#include "ui/after_first_frame.h"

#include <QPointer>
#include <QTest>
#include <QWidget>

#include <functional>
#include <memory>

namespace {
class FrameCounter : public QWidget {
public:
    int frames = 0;
    std::function<void()> afterPaint;

protected:
    void paintEvent(QPaintEvent*) override {
        ++frames;
        if (afterPaint)
            afterPaint();
    }
};
} // namespace

class AfterFirstFrameTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void runsOnceAfterTheFirstFrame();
    void isDroppedWithAWindowThatGoesBeforeItRuns();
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

void AfterFirstFrameTest::isDroppedWithAWindowThatGoesBeforeItRuns() {
    int runs = 0;
    QPointer<FrameCounter> window = new FrameCounter;
    window->resize(200, 100);
    // The work holds the only share of `held`: it is released once the work is dropped, and a
    // dropped work can run no more.
    auto held = std::make_shared<int>();
    const std::weak_ptr<int> work = held;
    ui::afterFirstFrame(window, [&runs, held] { ++runs; });
    held.reset();
    // Gone a turn after its first frame, well before the work's moment.
    window->afterPaint = [&window] { window->deleteLater(); };
    window->show();
    QTRY_VERIFY(window.isNull());
    QTRY_VERIFY(work.expired());
    QCOMPARE(runs, 0);
}

QTEST_MAIN(AfterFirstFrameTest)
#include "tst_after_first_frame.moc"
