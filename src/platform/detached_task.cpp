#include "platform/detached_task.h"

#include "platform/unhandled_error.h"

namespace platform {

namespace {

QCoro::Task<> awaitAndReport(QCoro::Task<> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        reportUnhandledError(std::current_exception());
    }
}

} // namespace

void runDetached(QCoro::Task<> task) {
    // The wrapper's frame lives on after its Task handle is dropped, until the awaited task ends.
    awaitAndReport(std::move(task));
}

} // namespace platform
