#include "await_task.h"
#include "http/cancellation.h"

#include <QCoroSignal>
#include <QTest>
#include <QTimer>

namespace {

enum class Ending { Value, Failure, CancelFirst, CancelledBefore };

// Waits for the gate's timeout, which only the test sets off, then answers 42 or fails.
QCoro::Task<int> waitAtGate(QTimer* gate, bool fails, bool* ended) {
    auto passing = qCoro(gate, &QTimer::timeout);
    co_await std::move(passing);
    *ended = true;
    if (fails)
        throw std::runtime_error("the work failed");
    co_return 42;
}

} // namespace

Q_DECLARE_METATYPE(Ending)

class CancellationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void endsWhicheverComesFirst_data();
    void endsWhicheverComesFirst();
};

void CancellationTest::endsWhicheverComesFirst_data() {
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("the work answers") << Ending::Value << "42";
    QTest::newRow("the work fails") << Ending::Failure << "the work failed";
    QTest::newRow("cancelled while the work waits") << Ending::CancelFirst << "cancelled";
    QTest::newRow("cancelled before it starts") << Ending::CancelledBefore << "cancelled";
}

void CancellationTest::endsWhicheverComesFirst() {
    QFETCH(Ending, ending);
    QFETCH(QString, outcome);
    QTimer gate;
    gate.setSingleShot(true);
    auto cancellation = std::make_shared<http::Cancellation>();
    if (ending == Ending::CancelledBefore)
        cancellation->cancel();
    bool workEnded = false;
    auto whole = http::untilCancelled(waitAtGate(&gate, ending == Ending::Failure, &workEnded),
                                      cancellation);
    if (ending == Ending::CancelFirst)
        QTimer::singleShot(0, cancellation.get(), &http::Cancellation::cancel);
    else
        gate.start(0);

    QString result;
    try {
        result = QString::number(awaitTask(std::move(whole)));
    } catch (const http::CancelledError&) {
        result = QStringLiteral("cancelled");
    } catch (const std::exception& e) {
        result = QString::fromUtf8(e.what());
    }
    QCOMPARE(result, outcome);
    // Cancelled, the work is not ended but left to run on: its late end changes nothing.
    if (ending == Ending::CancelFirst || ending == Ending::CancelledBefore) {
        QVERIFY(!workEnded);
        gate.start(0);
        QTRY_VERIFY(workEnded);
    }
}

QTEST_GUILESS_MAIN(CancellationTest)
#include "tst_cancellation.moc"
