/*
 * Carries a signal from its handler into the event loop through a socket pair: the handler writes
 * a byte to one end, a notifier on the other end wakes the loop, and the loop quits the
 * application.
 */
#include "app/stop_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handler may only write: the loop reads the other end.
int signalWriteEnd = -1;

void noteSignal(int) {
    // The byte's value means nothing. If the socket is full, the write may fail without harm,
    // since bytes already waiting wake the loop.
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalWriteEnd, &byte, 1);
}

} // namespace

void quitOnStopSignals(QCoreApplication& application) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
        return;
    // Set before the handlers are installed, so that a signal never finds the descriptor still at
    // -1.
    signalWriteEnd = ends[1];
    auto* notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [&application, ends] {
        char bytes[16];
        // Empties the socket, or the notifier would fire again; being non-blocking, the read ends
        // the loop once nothing is left.
        while (::read(ends[0], bytes, sizeof bytes) > 0) {
        }
        application.quit();
    });
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    // System calls that a signal interrupts are resumed where the system allows it, instead of
    // failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}
