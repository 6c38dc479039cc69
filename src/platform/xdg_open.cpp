#include "platform/xdg_open.h"

#include <QCoroSignal>
#include <QProcess>
#include <QStandardPaths>

#include <optional>

namespace platform {

namespace {

// One xdg-open and what became of it. Its owner is never deleted, so that an xdg-open still
// running when the app ends is not killed with it. The waiter deletes a run it saw end; one that
// outlived its wait deletes itself once it ends.
class XdgOpenRun : public QObject {
    Q_OBJECT
public:
    explicit XdgOpenRun(QObject* owner)
        : QObject(owner)
        , m_process(new QProcess(this)) {
        m_process->setStandardInputFile(QProcess::nullDevice());
        // A browser run in its place may write much; nobody reads it.
        m_process->setStandardOutputFile(QProcess::nullDevice());
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        connect(m_process, &QProcess::finished, this,
                [this](int exitCode, QProcess::ExitStatus status) {
                    end(status == QProcess::CrashExit ? QStringLiteral("xdg-open crashed")
                                                      : failureOfExitCode(exitCode));
                });
        connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                end(QStringLiteral("xdg-open could not be started (%1)")
                        .arg(m_process->errorString()));
        });
    }

    void start(const QString& program, const QString& urlText) {
        m_process->start(program, {urlText});
    }
    // Set once it has ended: empty for success, else why it failed.
    const std::optional<QString>& failure() const { return m_failure; }
    // Nobody waits for it any more: it goes once it has ended.
    void abandon() {
        m_abandoned = true;
        if (m_failure)
            deleteLater();
    }

Q_SIGNALS:
    void ended();

private:
    static QString failureOfExitCode(int exitCode) {
        switch (exitCode) {
        case 0:
            return {};
        case 3:
            return QStringLiteral("xdg-open found no program to open it with (exit code 3)");
        case 4:
            return QStringLiteral("the program that xdg-open chose failed (exit code 4)");
        default:
            return QStringLiteral("xdg-open ended with exit code %1").arg(exitCode);
        }
    }

    void end(const QString& failure) {
        if (m_failure)
            return;
        m_failure = failure;
        // Deleted here, it could go before the waiter's queued resume arrives, taking it along.
        if (m_abandoned)
            deleteLater();
        Q_EMIT ended();
    }

    QProcess* m_process;
    std::optional<QString> m_failure;
    bool m_abandoned = false;
};

QObject& runsOwner() {
    static auto* owner = new QObject;
    return *owner;
}

} // namespace

QCoro::Task<QString> openWithXdgOpen(QString urlText, std::chrono::milliseconds limit) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty())
        co_return QStringLiteral("xdg-open was not found");
    auto* run = new XdgOpenRun(&runsOwner());
    run->start(program, urlText);
    if (!run->failure()) {
        auto ending = qCoro(run, &XdgOpenRun::ended, limit);
        const auto ended = co_await std::move(ending);
        if (!ended) {
            run->abandon(); // still running: it has handed the link on
            co_return QString();
        }
    }
    const QString failure = *run->failure();
    run->deleteLater();
    co_return failure;
}

} // namespace platform

#include "xdg_open.moc"
