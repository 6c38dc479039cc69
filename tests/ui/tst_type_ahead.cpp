#include "page_stack_window.h"
#include "ui/dialog_card.h"
#include "ui/dialog_layer.h"
#include "ui/page_stack.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

// Keys typed ahead of a dialog: a press that began before the dialog appeared neither presses
// its focused action nor closes it; a press after it does.
class TypeAheadTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void keyHeldFromBeforeReachesNothing_data();
    void keyHeldFromBeforeReachesNothing();
    void pressMadeBeforeButDeliveredAfterIsIgnored_data();
    void pressMadeBeforeButDeliveredAfterIsIgnored();
};

namespace {

// A window with a text field that has the focus, and a dialog to push over it whose first action
// ("Act") has the focus, as the result dialog's "Open URL" does.
struct DialogFixture {
    PageStackWindow window;
    QLineEdit* field = nullptr;
    QPointer<ui::ModalLayer> layer;
    QPushButton* act = nullptr;
    std::unique_ptr<QSignalSpy> acted;

    bool show() {
        field = new QLineEdit(window.homePage());
        (new QVBoxLayout(window.homePage()))->addWidget(field);
        if (!window.showAndWait())
            return false;
        field->setFocus();
        return QTest::qWaitFor([this] { return field->hasFocus(); });
    }
    void pushDialog() {
        act = ui::makeTextButton(QStringLiteral("Act"), QStringLiteral("actButton"));
        acted = std::make_unique<QSignalSpy>(act, &QPushButton::clicked);
        layer = ui::pushDialog(*window.stack(), QStringLiteral("dialog"), QStringLiteral("Dialog"),
                               new QWidget, {act});
    }
    bool closed() const { return !layer || layer->isHidden(); }
};

QString textOf(Qt::Key key) {
    switch (key) {
    case Qt::Key_Return:
        return QStringLiteral("\r");
    case Qt::Key_Enter:
        return QStringLiteral("\n");
    case Qt::Key_Space:
        return QStringLiteral(" ");
    default:
        return QStringLiteral("\x1b");
    }
}

qint64 monotonicMilliseconds() {
    QElapsedTimer timer;
    timer.start();
    return timer.msecsSinceReference();
}

// The window system's clock in this test: any base will do, as long as it is the same for all.
constexpr qint64 windowSystemBase = 987654;

// A key event stamped as the window system would, `before` milliseconds before now.
void sendStamped(QWidget* to, QEvent::Type type, Qt::Key key, qint64 before) {
    QKeyEvent event(type, key, Qt::NoModifier, textOf(key));
    event.setTimestamp(static_cast<quint64>(monotonicMilliseconds() - before + windowSystemBase));
    QApplication::sendEvent(to, &event);
}

} // namespace

void TypeAheadTest::keyHeldFromBeforeReachesNothing_data() {
    QTest::addColumn<Qt::Key>("key");
    QTest::newRow("Return") << Qt::Key_Return;
    QTest::newRow("Enter") << Qt::Key_Enter;
    QTest::newRow("Space") << Qt::Key_Space;
    QTest::newRow("Escape") << Qt::Key_Escape;
}

void TypeAheadTest::keyHeldFromBeforeReachesNothing() {
    QFETCH(Qt::Key, key);
    DialogFixture fixture;
    QVERIFY(fixture.show());
    QTest::keyPress(fixture.field, key);
    fixture.pushDialog();
    QCOMPARE(QApplication::focusWidget(), fixture.act);

    // Held down: the window system repeats it, then it is let go.
    for (int i = 0; i < 3; ++i) {
        QTest::simulateEvent(QApplication::focusWidget(), false, key, {}, textOf(key), true);
        QTest::simulateEvent(QApplication::focusWidget(), true, key, {}, textOf(key), true);
    }
    QTest::keyRelease(QApplication::focusWidget(), key);
    QApplication::processEvents();
    QCOMPARE(fixture.acted->count(), 0);
    QVERIFY(!fixture.closed());

    // Pressed again, now that the dialog shows: it works.
    QTest::keyClick(QApplication::focusWidget(), key);
    if (key == Qt::Key_Escape) {
        QVERIFY(fixture.closed());
    } else {
        QCOMPARE(fixture.acted->count(), 1);
        QVERIFY(!fixture.closed());
    }
}

void TypeAheadTest::pressMadeBeforeButDeliveredAfterIsIgnored_data() {
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<int>("pressedBefore");
    QTest::addColumn<bool>("ignored");
    // As when the answer and the key arrive in one turn of the event loop.
    QTest::newRow("Return 50 ms before") << Qt::Key_Return << 50 << true;
    QTest::newRow("Escape 300 ms before") << Qt::Key_Escape << 300 << true;
    QTest::newRow("Space 1 s before") << Qt::Key_Space << 1000 << true;
    QTest::newRow("Return after") << Qt::Key_Return << -20 << false;
    // Far too early for a key still on its way: a stamp from another clock, not a press to drop.
    QTest::newRow("Return 5 s before") << Qt::Key_Return << 5000 << false;
}

void TypeAheadTest::pressMadeBeforeButDeliveredAfterIsIgnored() {
    QFETCH(Qt::Key, key);
    QFETCH(int, pressedBefore);
    QFETCH(bool, ignored);
    DialogFixture fixture;
    QVERIFY(fixture.show());
    // QTest stamps no time on a widget's key events; these carry the window system's, from
    // which the dialog learns how its clock runs.
    sendStamped(fixture.field, QEvent::KeyPress, Qt::Key_Shift, 0);
    sendStamped(fixture.field, QEvent::KeyRelease, Qt::Key_Shift, 0);
    fixture.pushDialog();

    sendStamped(QApplication::focusWidget(), QEvent::KeyPress, key, pressedBefore);
    sendStamped(QApplication::focusWidget(), QEvent::KeyRelease, key, 0);
    QApplication::processEvents();
    if (key == Qt::Key_Escape) {
        QCOMPARE(fixture.closed(), !ignored);
    } else {
        QCOMPARE(fixture.acted->count(), ignored ? 0 : 1);
        QVERIFY(!fixture.closed());
    }
}

QTEST_MAIN(TypeAheadTest)
#include "tst_type_ahead.moc"
