/*
 * Runs an nginx of its own in a temporary folder for as long as the object lives. The constructor
 * writes the configuration, starts the process and returns only once the port accepts connections
 * or m_error says why not. The destructor stops nginx in its body, before the members are
 * destroyed, so the process object is still there to wait on.
 */
#include "temporary_nginx.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpSocket>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

namespace {

// Everything nginx writes stays in its prefix. Its log goes to a file, never to a pipe that
// could fill up and hold its workers.
const char* mainConfiguration = R"(daemon off;
worker_processes 2;
pid nginx.pid;
error_log error.log warn;
events {
    worker_connections 512;
}
http {
    access_log off;
    client_body_temp_path client_body;
    proxy_temp_path proxy;
    fastcgi_temp_path fastcgi;
    uwsgi_temp_path uwsgi;
    scgi_temp_path scgi;
    include site.conf;
}
)";

bool writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Each try makes a fresh connection and drops it on return; it waits 200 ms at most.
bool accepts(int port) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    return socket.waitForConnected(200);
}

} // namespace

TemporaryNginx::TemporaryNginx(int port, const QString& site) {
    // Given folders, findExecutable searches those alone and not PATH.
    const QString nginx = QStandardPaths::findExecutable(
        QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
    if (nginx.isEmpty()) {
        m_error = QStringLiteral("nginx is not installed (scripts/install-deps.sh installs "
                                 "nginx-light)");
        return;
    }
    const QString prefix = m_directory.path() + QLatin1Char('/');
    if (!m_directory.isValid() ||
        !writeFile(prefix + QStringLiteral("nginx.conf"), mainConfiguration) ||
        !writeFile(prefix + QStringLiteral("site.conf"), site.toUtf8())) {
        m_error = QStringLiteral("cannot write nginx's configuration");
        return;
    }
    // Relative paths in the configuration, such as nginx.pid, resolve against the -p prefix. -e
    // names the log for errors that come before the configuration is read.
    QStringList command{nginx, "-p", prefix, "-c", prefix + "nginx.conf", "-e", log()};
    // Only root can switch users, so otherwise nginx runs as the current user.
    if (::geteuid() == 0) {
        // The prefix becomes nobody's, who writes the pid and the temporary files there.
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody ||
            ::chown(QFile::encodeName(prefix).constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
            m_error = QStringLiteral("cannot hand nginx's folder to the user nobody");
            return;
        }
        command =
            QStringList{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"} +
            command;
    }
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // takeFirst removes the program from the list, which start takes by reference, so only the
    // arguments remain in it.
    m_process.start(command.takeFirst(), command);
    const QDeadlineTimer deadline(15000);
    while (!accepts(port)) {
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning) {
            // Gives a process that is still running a last moment to end, and its output time to
            // arrive, before it is read.
            m_process.waitForFinished(100);
            // The two texts are filled in by one arg call, so a "%3" within nginx's output is not
            // taken for a placeholder.
            m_error = QStringLiteral("nginx did not start on port %1: %2%3")
                          .arg(port)
                          .arg(QString::fromUtf8(m_process.readAll()), logText());
            return;
        }
        // Serves as the pause between tries, and ends early if nginx exits.
        m_process.waitForFinished(50);
    }
}

QString TemporaryNginx::log() const {
    return m_directory.filePath(QStringLiteral("error.log"));
}

QString TemporaryNginx::logText() const {
    QFile file(log());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TemporaryNginx::~TemporaryNginx() {
    if (m_process.state() == QProcess::NotRunning) {
        return;
    }
    // SIGTERM makes the master stop its workers first; SIGKILL would leave them running.
    ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
    // Killing is the last resort, after 15 seconds without an end.
    if (!m_process.waitForFinished(15000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}
