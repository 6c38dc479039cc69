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

struct Outcome {
    bool succeeded = false;
    QString output;
};

QCoro::Task<Outcome> systemctl(QStringList arguments) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
    if (program.isEmpty())
        co_return Outcome{};
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    arguments.prepend(QStringLiteral("--user"));
    process.start(program, arguments);
    auto awaitable = qCoro(process);
    QCoro::Task<bool> waiting = awaitable.waitForFinished(systemctlTimeout);
    const bool finished = co_await std::move(waiting);
    if (!finished) {
        process.kill();
        process.waitForFinished(1000);
        co_return Outcome{};
    }
    co_return Outcome{process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
                      QString::fromUtf8(process.readAllStandardOutput()).trimmed()};
}

// The user's service manager listens here while it runs.
bool userManagerRuns() {
    const QString runtimeFolder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtimeFolder.isEmpty() &&
           QFileInfo::exists(runtimeFolder + QStringLiteral("/systemd/private"));
}

QCoro::Task<Outcome> unitCommand(QString command) {
    QStringList arguments;
    if (command == QLatin1String("enable"))
        arguments.append(QStringLiteral("--now"));
    arguments.prepend(command);
    arguments.append(unitName);
    QCoro::Task<Outcome> running = systemctl(arguments);
    co_return co_await std::move(running);
}

} // namespace

QCoro::Task<SocketUnitStart> startSocketUnit() {
    if (!userManagerRuns())
        co_return SocketUnitStart::Unavailable;
    // "enabled", "disabled", "masked", ...; nothing on standard output when there is no such unit.
    QCoro::Task<Outcome> asking = unitCommand(QStringLiteral("is-enabled"));
    const Outcome state = co_await std::move(asking);
    if (state.output == QLatin1String("enabled")) {
        QCoro::Task<Outcome> starting = unitCommand(QStringLiteral("start"));
        const Outcome started = co_await std::move(starting);
        co_return started.succeeded ? SocketUnitStart::Started : SocketUnitStart::Unavailable;
    }
    if (state.output != QLatin1String("disabled"))
        co_return SocketUnitStart::Unavailable;
    QCoro::Task<Outcome> enabling = unitCommand(QStringLiteral("enable"));
    const Outcome enabled = co_await std::move(enabling);
    co_return enabled.succeeded ? SocketUnitStart::Enabled : SocketUnitStart::Unavailable;
}

} // namespace submission
