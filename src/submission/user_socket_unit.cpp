/*
 * Drives systemctl as a child process to get a socket unit running for the current user. It first
 * asks for the unit's state, and that answer picks the one command that follows: start for an
 * enabled unit, enable for a disabled one, none otherwise. The steps are awaited one after
 * another, so the event loop keeps running between them.
 */
#include "submission/user_socket_unit.h"

#include <QCoro/QCoroProcess>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <chrono>

namespace submission {

namespace {

using namespace std::chrono_literals;

const QString unitName = QStringLiteral("nortavel-service.socket");
constexpr std::chrono::milliseconds systemctlTimeout = 5s;

// The default value, no success and no output, stands for a command that could not run or did not
// finish in time.
struct Outcome {
    bool succeeded = false;
    QString output;
};

// "systemctl --user VERB nortavel-service.socket"; enabling starts the unit too.
QCoro::Task<Outcome> onSocketUnit(QString verb) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
    if (program.isEmpty())
        co_return Outcome{};
    QStringList arguments{QStringLiteral("--user"), verb};
    if (verb == QLatin1String("enable"))
        arguments.append(QStringLiteral("--now"));
    arguments.append(unitName);
    QProcess process;
    // With empty input, systemctl cannot sit waiting for something to be typed.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    auto awaitable = qCoro(process);
    QCoro::Task<bool> waiting = awaitable.waitForFinished(systemctlTimeout);
    const bool finished = co_await std::move(waiting);
    // The process object is local, so the child is ended before it goes out of scope. This second
    // wait blocks the thread, for at most one second.
    if (!finished) {
        process.kill();
        process.waitForFinished(1000);
        co_return Outcome{};
    }
    // Both parts are needed: is-enabled exits with an error code for a disabled unit, yet its
    // output names the state.
    co_return Outcome{process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
                      QString::fromUtf8(process.readAllStandardOutput()).trimmed()};
}

// The user's service manager listens here while it runs.
bool userManagerRuns() {
    // Checked first, so that no systemctl is started where no user manager could answer it.
    const QString runtimeFolder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtimeFolder.isEmpty() &&
           QFileInfo::exists(runtimeFolder + QStringLiteral("/systemd/private"));
}

} // namespace

QCoro::Task<SocketUnitStart> startSocketUnit() {
    if (!userManagerRuns())
        co_return SocketUnitStart::Unavailable;
    // "enabled", "disabled", "masked", ...; nothing on standard output when there is no such unit.
    QCoro::Task<Outcome> asking = onSocketUnit(QStringLiteral("is-enabled"));
    const Outcome state = co_await std::move(asking);
    // The text decides, not succeeded, because is-enabled also exits with 0 for some other states,
    // such as "static".
    if (state.output == QLatin1String("enabled")) {
        QCoro::Task<Outcome> starting = onSocketUnit(QStringLiteral("start"));
        const Outcome started = co_await std::move(starting);
        co_return started.succeeded ? SocketUnitStart::Started : SocketUnitStart::Unavailable;
    }
    // A masked unit ends here and stays masked. So does empty output, from a missing unit, a
    // missing systemctl or a timeout.
    if (state.output != QLatin1String("disabled"))
        co_return SocketUnitStart::Unavailable;
    QCoro::Task<Outcome> enabling = onSocketUnit(QStringLiteral("enable"));
    const Outcome enabled = co_await std::move(enabling);
    co_return enabled.succeeded ? SocketUnitStart::Enabled : SocketUnitStart::Unavailable;
}

} // namespace submission
