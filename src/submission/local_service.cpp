#include "submission/local_service.h"

#include "http/http_client_error.h"
#include "http/http_exchange.h"
#include "platform/console.h"
#include "platform/detached_task.h"
#include "submission/local_service_error.h"
#include "submission/service_key_file.h"
#include "submission/service_port.h"
#include "submission/user_socket_unit.h"
#include "submission/wire_text.h"
#include "ui/notice_bar.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

#include <signal.h>

#include <chrono>

namespace submission {

namespace {

using namespace std::chrono_literals;

const QString serviceProgram = QStringLiteral("nortavel-service");
// Started by the app, the service ends this long after its last connection, which the app keeps
// from coming while it runs.
std::chrono::seconds idleExit = 30s;
constexpr std::chrono::milliseconds healthTimeout = 3s;
constexpr std::chrono::milliseconds startTimeout = 5s;
constexpr std::chrono::milliseconds startPollInterval = 25ms;

enum class Holder { Nobody, Service };

QString portText(int port) {
    return QStringLiteral("Port %1 on 127.0.0.1, where the local countdown service runs,")
        .arg(port);
}

QString choosePortText() {
    return QStringLiteral("Choose another port for it with NORTAVEL_SERVICE_PORT (see \"Another "
                          "port\" in man nortavel).");
}

bool isServiceHealth(const http::HttpResponse& response) {
    if (response.statusCode != 200 && response.statusCode != 503)
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(response.body);
    return document.object().value(QStringLiteral("service")).toString() ==
           wireText(wire::serviceTag);
}

// Asks whoever holds the port for its health, without the key.
QCoro::Task<Holder> findHolder(QUrl base, int port) {
    http::HttpRequest request{"GET",
                              base.resolved(QUrl(wireText(wire::healthPath))),
                              {},
                              {},
                              http::Recipient::OwnUser,
                              healthTimeout,
                              {},
                              {}};
    http::HttpResponse response;
    try {
        QCoro::Task<http::HttpResponse> asking = http::sendRequest(request);
        response = co_await std::move(asking);
    } catch (const http::CouldNotConnectError&) {
        co_return Holder::Nobody;
    } catch (const http::ForeignServerError&) {
        throw LocalServiceError(
            QStringLiteral("%1 is held by another user account: nothing was sent to it. %2")
                .arg(portText(port), choosePortText())
                .toStdString());
    } catch (const http::HttpClientError& error) {
        throw LocalServiceError(
            QStringLiteral("%1 is held by a program that does not answer as the countdown service "
                           "(%2). %3")
                .arg(portText(port), QString::fromUtf8(error.what()), choosePortText())
                .toStdString());
    }
    if (!isServiceHealth(response))
        throw LocalServiceError(
            QStringLiteral("%1 is held by another program of yours, not the countdown service. %2")
                .arg(portText(port), choosePortText())
                .toStdString());
    // The service, too busy to take more connections: it is the port's right holder all the same.
    const QString busy =
        QJsonDocument::fromJson(response.body).object().value(QStringLiteral("error")).toString();
    if (!busy.isEmpty())
        throw LocalServiceError(
            QStringLiteral("The local countdown service on port %1 of 127.0.0.1 is busy (%2). "
                           "Nothing was sent to it; try again in a moment.")
                .arg(port)
                .arg(busy)
                .toStdString());
    co_return Holder::Service;
}

// Started in a session of its own, so that a Ctrl+C meant for the app does not reach it, and never
// stopped by the app: other windows may use it, and it ends by itself when idle.
qint64 startServiceProgram(int port) {
    const QString program =
        QCoreApplication::applicationDirPath() + QLatin1Char('/') + serviceProgram;
    if (!QFileInfo(program).isExecutable())
        throw LocalServiceError(
            QStringLiteral("The local countdown service cannot start: %1 is missing")
                .arg(program)
                .toStdString());
    QProcess process;
    process.setProgram(program);
    // Everything the local default depends on is said here, and none of the service's own
    // variables in the user's session (NORTAVEL_SERVICE_PUBLIC_URL, say) reaches it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : environment.keys()) {
        if (name.startsWith(QLatin1String("NORTAVEL_SERVICE_")))
            environment.remove(name);
    }
    process.setProcessEnvironment(environment);
    process.setArguments({QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                          QStringLiteral("--port"), QString::number(port),
                          QStringLiteral("--idle-exit"), QString::number(idleExit.count()),
                          // Its output goes nowhere: no access log to write.
                          QStringLiteral("--access-log"), QStringLiteral("off"),
                          // One user on one machine: a countdown ends when its maker meant.
                          QStringLiteral("--time-zone"), QStringLiteral("local")});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 processId = 0;
    if (!process.startDetached(&processId))
        throw LocalServiceError(QStringLiteral("The local countdown service %1 cannot start: %2")
                                    .arg(program, process.errorString())
                                    .toStdString());
    return processId;
}

// Until the service answers; an early exit of the one started here is only a failure while
// nothing else took the port meanwhile (another window may have started one at the same time).
QCoro::Task<> waitForService(QUrl base, int port, qint64 processId) {
    const auto deadline = std::chrono::steady_clock::now() + startTimeout;
    for (;;) {
        QCoro::Task<Holder> asking = findHolder(base, port);
        if (co_await std::move(asking) == Holder::Service)
            co_return;
        const bool running = processId == 0 || ::kill(static_cast<pid_t>(processId), 0) == 0;
        if (!running || std::chrono::steady_clock::now() >= deadline)
            throw LocalServiceError(
                QStringLiteral("The local countdown service did not start on port %1 of "
                               "127.0.0.1. Run nortavel-service --port %1 in a terminal to see "
                               "why.")
                    .arg(port)
                    .toStdString());
        QCoro::Task<> pausing = QCoro::sleepFor(startPollInterval);
        co_await std::move(pausing);
    }
}

void keepServiceAwake(QUrl base, int port);

QCoro::Task<> startService(QUrl base, int port) {
    QCoro::Task<SocketUnitStart> starting = startSocketUnit();
    const SocketUnitStart unit = co_await std::move(starting);
    if (unit != SocketUnitStart::Unavailable) {
        // The unit may listen on another port than the app's setting: then the app starts its own.
        QCoro::Task<Holder> asking = findHolder(base, port);
        if (co_await std::move(asking) == Holder::Service) {
            if (unit == SocketUnitStart::Enabled) {
                const QString text = QStringLiteral(
                    "The local countdown service now starts whenever it is needed: its links "
                    "open at any time, also while Nortavel is closed.");
                platform::writeStandardErrorLine(text);
                ui::NoticeBar::showInformationInWindows(text);
            }
            co_return;
        }
    }
    const qint64 processId = startServiceProgram(port);
    QCoro::Task<> waiting = waitForService(base, port, processId);
    co_await std::move(waiting);
    keepServiceAwake(base, port);
}

// A service that the app started itself ends once idle: while the app runs, a health check every
// third of that time keeps it up, so that the links it made go on opening. Said once in the
// window, since where a socket unit would start the service at any time, none runs.
void keepServiceAwake(QUrl base, int port) {
    static QTimer* keeper = nullptr;
    if (keeper)
        return;
    keeper = new QTimer(QCoreApplication::instance());
    keeper->setInterval(std::max<std::chrono::milliseconds>(
        std::chrono::duration_cast<std::chrono::milliseconds>(idleExit) / 3, 500ms));
    QObject::connect(keeper, &QTimer::timeout, keeper, [base, port] {
        // One check at a time; what goes wrong is said once on standard error, never as a notice
        // every few seconds: the next Submit or Open URL reports it in the window.
        static bool checking = false;
        if (checking)
            return;
        checking = true;
        platform::runDetached([](QUrl base, int port) -> QCoro::Task<> {
            static QString lastSaid;
            try {
                // A service that went meanwhile is started again.
                QCoro::Task<Holder> asking = findHolder(base, port);
                if (co_await std::move(asking) == Holder::Nobody) {
                    QCoro::Task<> starting = startService(base, port);
                    co_await std::move(starting);
                }
                lastSaid.clear();
            } catch (const std::exception& error) {
                const QString said = QString::fromUtf8(error.what());
                if (said != lastSaid)
                    platform::writeStandardErrorLine(said);
                lastSaid = said;
            }
            checking = false;
        }(base, port));
    });
    keeper->start();
    const QString text = QStringLiteral("Links of the local countdown service open while "
                                        "Nortavel is running.");
    platform::writeStandardErrorLine(text);
    ui::NoticeBar::showInformationInWindows(text);
}

} // namespace

void setLocalServiceIdleExit(std::chrono::seconds seconds) {
    idleExit = seconds;
}

QCoro::Task<> ensureLocalService() {
    const int port = servicePort();
    const QUrl base(QStringLiteral("http://127.0.0.1:%1").arg(port));
    QCoro::Task<Holder> asking = findHolder(base, port);
    if (co_await std::move(asking) == Holder::Nobody) {
        QCoro::Task<> starting = startService(base, port);
        co_await std::move(starting);
    }
}

QCoro::Task<Endpoint> localServiceEndpoint() {
    const int port = servicePort();
    // Made before any connection, so that the service finds the same key whoever starts it.
    const QString key = readOrCreateServiceKey();
    const QUrl base(QStringLiteral("http://127.0.0.1:%1").arg(port));
    QCoro::Task<Holder> asking = findHolder(base, port);
    if (co_await std::move(asking) == Holder::Nobody) {
        QCoro::Task<> starting = startService(base, port);
        co_await std::move(starting);
    }
    co_return Endpoint{
        base.resolved(QUrl(wireText(wire::createPath))), key, http::Recipient::OwnUser, {}, {}};
}

} // namespace submission
