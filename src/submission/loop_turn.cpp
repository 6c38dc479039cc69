#include "submission/loop_turn.h"

#include <QCoro/QCoroTimer>

#include <chrono>

namespace submission {

QCoro::Task<> nextLoopTurn() {
    // Named first: GCC 12 mishandles temporaries in a co_await operand.
    QCoro::Task<> sleeping = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await std::move(sleeping);
}

} // namespace submission
