/*
 * Yields by a sleep of zero milliseconds, so a timer event resumes the caller.
 */
#include "submission/loop_turn.h"

#include <QCoro/QCoroTimer>

#include <chrono>

namespace submission {

QCoro::Task<> nextLoopTurn() {
    QCoro::Task<> sleeping = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await std::move(sleeping);
}

} // namespace submission
