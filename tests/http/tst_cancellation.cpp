/*
 * Checks that work run under http::untilCancelled ends with whichever comes first: its answer, its
 * failure or the cancellation. Each data row names an ending; the test brings it about, turns the
 * result into a string and compares that with the row's outcome. In the cancelled rows the gate
 * opens only afterwards, to see the abandoned work still reach its end.
 */
#include "await_task.h"
#include "http/cancellation.h"

#include <QCoroSignal>
#include <QTest>
#include <QTimer>

namespace {

enum class Ending { Value, Failure, CancelFirst, CancelledBefore };

// What the work waits for; only the test opens it.
class Gate : public QObject {
    Q_OBJECT
public:
    void open() { Q_EMIT opened(); }
Q_SIGNALS:
    void opened();
};

// Waits for the gate, then answers 42 or fails.
QCoro::Task<int> waitAtGate(Gate* gate, bool fails, bool* ended) {
    auto passing = qCoro(gate, &Gate::opened);
    co_await std::move(passing);
    *ended = true;
    if (fails)
        throw std::runtime_error("the work failed");
    co_return 42;
}

} // namespace

// The macro specialises a Qt template, so it stands outside the unnamed namespace.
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
    Gate gate;
    auto cancellation = std::make_shared<http::Cancellation>();
    if (ending == Ending::CancelledBefore)
        cancellation->cancel();
    bool workEnded = false;
    // The work starts at once and already waits at the gate here, so an opening that comes later
    // from the event loop is not missed.
    auto whole = http::untilCancelled(waitAtGate(&gate, ending == Ending::Failure, &workEnded),
                                      cancellation);
    if (ending == Ending::CancelFirst)
        QTimer::singleShot(0, cancellation.get(), &http::Cancellation::cancel);
    else if (ending != Ending::CancelledBefore)
        QTimer::singleShot(0, &gate, &Gate::open);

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
        // The work still holds pointers to gate and workEnded, both locals: waiting for its end
        // keeps them alive as long as it needs them.
        QTimer::singleShot(0, &gate, &Gate::open);
        QTRY_VERIFY(workEnded);
    }
}

QTEST_GUILESS_MAIN(CancellationTest)
#include "tst_cancellation.moc"
