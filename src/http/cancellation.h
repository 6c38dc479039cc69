#pragma once

#include "http/http_client_error.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace http {

// Lets whoever started a piece of work end it: the work watches the cancellation and stops as
// soon as it is cancelled (a request closes its connection). Lives on the event loop's thread.
class Cancellation : public QObject {
    Q_OBJECT
public:
    bool isCancelled() const { return m_cancelled; }
    // The first call emits cancelled(); later ones do nothing.
    void cancel();

Q_SIGNALS:
    void cancelled();

private:
    bool m_cancelled = false;
};

namespace detail {

// Whichever comes first, the task's end or the cancellation, settles it.
template <typename T> struct Race {
    std::optional<T> value;
    std::exception_ptr failure;
    bool settled = false;
    std::coroutine_handle<> waiter;

    void settle() {
        if (settled)
            return;
        settled = true;
        if (auto resumed = std::exchange(waiter, {}))
            resumed.resume();
    }
};

// Resumes once the race is settled. It holds the race by pointer: the promise's await_transform
// may copy what is awaited.
template <typename T> struct Settled {
    Race<T>* race;
    bool await_ready() const noexcept { return race->settled; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { race->waiter = handle; }
    void await_resume() const noexcept {}
};

template <typename T> QCoro::Task<> runInto(QCoro::Task<T> task, std::shared_ptr<Race<T>> race) {
    try {
        T value = co_await std::move(task);
        if (!race->settled)
            race->value.emplace(std::move(value));
    } catch (...) {
        if (!race->settled)
            race->failure = std::current_exception();
    }
    race->settle();
}

} // namespace detail

// The task's result, or CancelledError as soon as the cancellation comes first, even while the
// task waits for something that the cancellation does not end (a keyring, a starting service):
// the task then runs on to its end and its result is dropped.
template <typename T>
QCoro::Task<T> untilCancelled(QCoro::Task<T> task, std::shared_ptr<Cancellation> cancellation) {
    auto race = std::make_shared<detail::Race<T>>();
    QObject watching;
    QObject::connect(cancellation.get(), &Cancellation::cancelled, &watching,
                     [race] { race->settle(); });
    if (cancellation->isCancelled())
        race->settle();
    // Nobody holds the runner's task: its frame lives until the task it awaits has ended.
    detail::runInto(std::move(task), race);
    co_await detail::Settled<T>{race.get()};
    if (race->failure)
        std::rethrow_exception(race->failure);
    if (!race->value)
        throw CancelledError("The request was cancelled");
    co_return std::move(*race->value);
}

} // namespace http
