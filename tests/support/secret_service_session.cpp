/*
 * Runs a dbus-daemon and, on request, a gnome-keyring-daemon as child processes with a temporary
 * directory as their home. The constructor writes the bus configuration, starts the bus and keeps
 * the address it prints; environment() then points further child processes at that address and
 * directory. startKeyring() has to come before store() and lockKeyring(), which reach the daemon
 * through command-line tools started by run(). A failure leaves its text in m_errors and a later
 * success does not clear it, so read it only after a call returned false or when the bus address
 * is empty.
 */
#include "secret_service_session.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <signal.h>

namespace {

const QString secretsName = QStringLiteral("org.freedesktop.secrets");
const QByteArray testPassword = "nortavel-test-password";

// The socket in the temporary home is the only address the bus listens on. The policy lets any
// client own a name, which the keyring daemon needs to register on the bus.
QByteArray busConfig(const QString& socketPath) {
    return QByteArrayLiteral(
               R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)") +
           socketPath.toUtf8() + QByteArrayLiteral(R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
}

} // namespace

SecretServiceSession::SecretServiceSession() {
    if (!m_home.isValid()) {
        m_errors = QStringLiteral("no temporary HOME");
        return;
    }
    QDir(m_home.path()).mkpath(QStringLiteral("run"));
    // XDG_RUNTIME_DIR has to be accessible to its owner alone (mode 0700); mkpath by itself leaves
    // the mode to the umask.
    QFile::setPermissions(m_home.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile config(m_home.filePath(QStringLiteral("bus.conf")));
    if (!config.open(QIODevice::WriteOnly) ||
        config.write(busConfig(m_home.filePath(QStringLiteral("bus")))) < 0) {
        m_errors = QStringLiteral("cannot write the bus configuration");
        return;
    }
    // QFile buffers its writes: closing puts the text on disk before dbus-daemon reads it.
    config.close();
    // With --nofork the child that m_bus holds is the daemon itself, so the destructor can end it.
    // The address goes to standard output (descriptor 1), where the loop below waits for it.
    m_bus.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                 QStringLiteral("--print-address=1")});
    // Waits in slices of 100 ms, so that a daemon which exits early ends the loop at once instead
    // of using up the 10 seconds. On either failure readLine() yields nothing and the address
    // stays empty.
    QDeadlineTimer deadline(10000);
    while (!m_bus.canReadLine() && !deadline.hasExpired() && m_bus.state() != QProcess::NotRunning)
        m_bus.waitForReadyRead(100);
    m_busAddress = QString::fromUtf8(m_bus.readLine()).trimmed();
    if (m_busAddress.isEmpty())
        m_errors = QStringLiteral("dbus-daemon did not start: ") +
                   QString::fromLocal8Bit(m_bus.readAllStandardError());
}

// The keyring daemon goes before the bus it is connected to. m_home is the first member and so is
// destroyed last: the directory is removed only after both processes have been dealt with.
SecretServiceSession::~SecretServiceSession() {
    if (m_keyring) {
        ::kill(static_cast<pid_t>(m_keyring->processId()), SIGCONT);
        m_keyring->kill();
        m_keyring->waitForFinished(5000);
    }
    m_bus.terminate();
    if (!m_bus.waitForFinished(5000))
        m_bus.kill();
}

// Starts from the caller's environment, so PATH and the like still work, and replaces what would
// lead a program to the user's own keyring or session bus.
QProcessEnvironment SecretServiceSession::environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                       m_home.filePath(QStringLiteral(".config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"),
                       m_home.filePath(QStringLiteral(".local/share")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("run")));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
    return environment;
}

bool SecretServiceSession::startKeyring() {
    m_keyring = std::make_unique<QProcess>();
    m_keyring->setProcessEnvironment(environment());
    m_keyring->start(QStringLiteral("gnome-keyring-daemon"),
                     {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                      QStringLiteral("--components=secrets")});
    // --unlock reads the password from standard input and creates the login keyring with it.
    m_keyring->waitForStarted(10000);
    m_keyring->write(testPassword);
    m_keyring->waitForBytesWritten(10000);
    // The daemon takes the password up to the end of input, so the channel has to be closed; a
    // newline after the password would count as part of it.
    m_keyring->closeWriteChannel();

    // The connection is named after the temporary directory, which differs for each session, so
    // two sessions in one process do not share a connection.
    QDBusConnection bus = QDBusConnection::connectToBus(m_busAddress, m_home.path());
    const auto isRegistered = [&bus] {
        return bus.interface() && bus.interface()->isServiceRegistered(secretsName);
    };
    bool registered = false;
    {
        QDBusServiceWatcher watcher(secretsName, bus, QDBusServiceWatcher::WatchForRegistration);
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop,
                         &QEventLoop::quit);
        // A daemon that exits ends the wait early. Whichever of the three events quits the loop,
        // the result comes from asking the bus again afterwards.
        QObject::connect(m_keyring.get(), &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        // A name registered before the watcher began sends it nothing.
        if (!isRegistered() && m_keyring->state() != QProcess::NotRunning)
            loop.exec();
        registered = isRegistered();
    }
    QDBusConnection::disconnectFromBus(m_home.path());
    if (!registered)
        m_errors = QStringLiteral("gnome-keyring-daemon did not start: ") +
                   QString::fromLocal8Bit(m_keyring->readAllStandardError());
    return registered;
}

// Succeeds only when the program ends by itself within 10 seconds with exit code 0. A program that
// cannot be started fails here too, as waitForFinished() then returns false.
bool SecretServiceSession::run(const QString& program, const QStringList& arguments,
                               const QByteArray& input) {
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(program, arguments);
    process.write(input);
    // Sends end of input once the buffered bytes are written; a program that reads its input to
    // the end would otherwise hang until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        process.kill();
        m_errors = program + QStringLiteral(" failed: ") +
                   QString::fromLocal8Bit(process.readAllStandardError());
        return false;
    }
    return true;
}

// The secret goes through standard input, which secret-tool reads when it is not a terminal, and
// so stays off the command line. Mind the order: `entry` becomes the attribute "user" and
// `service` becomes "server".
bool SecretServiceSession::store(const QString& service, const QString& entry,
                                 const QByteArray& secret) {
    return run(QStringLiteral("secret-tool"),
               {QStringLiteral("store"), QStringLiteral("--label=Nortavel API key"),
                QStringLiteral("user"), entry, QStringLiteral("server"), service,
                QStringLiteral("type"), QStringLiteral("plaintext")},
               secret);
}

bool SecretServiceSession::runInShell(const QString& commandLine, const QByteArray& input) {
    return run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), commandLine}, input);
}

bool SecretServiceSession::lockKeyring() {
    // --print-reply makes dbus-send wait for the answer and exit with an error if the call fails;
    // without it, success would only mean that the message was sent.
    return run(QStringLiteral("dbus-send"),
               {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                QStringLiteral("--dest=") + secretsName, QStringLiteral("/org/freedesktop/secrets"),
                QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                QStringLiteral("array:objpath:/org/freedesktop/secrets/collection/login")},
               {});
}

// Only the destructor sends SIGCONT, so the daemon stays frozen for the rest of the session. A
// lockKeyring() after this gets no reply and fails when run() times out.
bool SecretServiceSession::freezeKeyring() {
    if (!m_keyring || ::kill(static_cast<pid_t>(m_keyring->processId()), SIGSTOP) != 0) {
        m_errors = QStringLiteral("no keyring daemon to stop");
        return false;
    }
    return true;
}
