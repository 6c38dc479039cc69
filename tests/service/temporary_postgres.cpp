/*
 * Creates and runs a throwaway PostgreSQL cluster. The constructor checks the binaries, hands over
 * the folder under root, runs initdb, starts the server and only then sets m_uri, which query()
 * connects with. The server tools go through run(), which drops root and leaves a failed command's
 * output in m_error. m_started records the constructor's start and decides whether the destructor
 * stops the server; later calls of stop() and start() leave it as it is.
 */
#include "temporary_postgres.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

namespace {

QString binaryDirectory() {
    const QString configured = qEnvironmentVariable("NORTAVEL_POSTGRES_BIN");
    return configured.isEmpty() ? QStringLiteral("/usr/lib/postgresql/15/bin") : configured;
}

// Hands the folder and all in it to the user the server runs as.
bool giveTo(const QString& directory, uid_t user, gid_t group) {
    if (::chown(QFile::encodeName(directory).constData(), user, group) != 0) {
        return false;
    }
    // The iterator yields only what lies inside the folder, hence the separate chown above. Hidden
    // entries are asked for explicitly.
    QDirIterator entries(directory, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        // lchown changes a symbolic link itself, not the file it points to.
        if (::lchown(QFile::encodeName(entries.next()).constData(), user, group) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

TemporaryPostgres::TemporaryPostgres() {
    if (!m_directory.isValid()) {
        m_error = QStringLiteral("cannot create a temporary folder");
        return;
    }
    if (!QFile::exists(binaryDirectory() + QStringLiteral("/postgres"))) {
        m_error = QStringLiteral("PostgreSQL 15 is not installed in %1 (scripts/install-deps.sh "
                                 "installs postgresql-15)")
                      .arg(binaryDirectory());
        return;
    }
    // This must come before initdb, which runs as nobody and creates the data directory inside
    // this folder.
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody || !giveTo(m_directory.path(), nobody->pw_uid, nobody->pw_gid)) {
            m_error = QStringLiteral("cannot hand the cluster's folder to the user nobody");
            return;
        }
    }
    m_dataDirectory = m_directory.filePath(QStringLiteral("data"));
    const QString socketDirectory = m_directory.path();
    // No password is needed to connect, which suits a socket in a private folder. Skipping the
    // sync saves time on a cluster that need not survive a crash of the machine.
    if (!run(QStringLiteral("initdb"), {"--pgdata", m_dataDirectory, "--username", "nortavel",
                                        "--auth", "trust", "--encoding", "UTF8", "--no-sync"})) {
        return;
    }
    m_started = start();
    // pg_ctl reports little more than that the start failed; the server's own reason is in its
    // log, so that is appended.
    if (!m_started) {
        QFile log(m_directory.filePath("server.log"));
        if (log.open(QIODevice::ReadOnly)) {
            m_error += QStringLiteral("\n") + QString::fromUtf8(log.readAll());
        }
        return;
    }
    m_uri = QStringLiteral("postgresql://nortavel@/postgres?host=%1").arg(socketDirectory);
}

TemporaryPostgres::~TemporaryPostgres() {
    if (m_started) {
        stop();
    }
}

bool TemporaryPostgres::start() {
    // With --wait, pg_ctl returns once the server is ready or its 60 seconds are over, which stays
    // below the 120 seconds run() allows. The empty listen_addresses turns TCP off.
    return run(QStringLiteral("pg_ctl"),
               {"--pgdata", m_dataDirectory, "--log", m_directory.filePath("server.log"), "--wait",
                "--timeout", "60", "--options",
                QStringLiteral("-c listen_addresses= -c unix_socket_directories=%1 "
                               "-c max_connections=200")
                    .arg(m_directory.path()),
                "start"});
}

// Immediate mode ends the server without a checkpoint, so the next start() goes through crash
// recovery.
bool TemporaryPostgres::stop() {
    return run(QStringLiteral("pg_ctl"),
               {"--pgdata", m_dataDirectory, "--mode", "immediate", "--wait", "stop"});
}

qint64 TemporaryPostgres::serverPid() const {
    QFile file(m_dataDirectory + QStringLiteral("/postmaster.pid"));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    return file.readLine().trimmed().toLongLong();
}

void TemporaryPostgres::signalServer(int signal) const {
    const qint64 server = serverPid();
    if (server <= 0) {
        return;
    }
    ::kill(static_cast<pid_t>(server), signal);
    const QStringList processes = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& process : processes) {
        QFile stat("/proc/" + process + "/stat");
        // Not every folder in /proc is a process, and a process may have ended since the listing.
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray line = stat.readAll();
        // "pid (name) state ppid ...": the name may hold spaces, so count from its end.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // The fields start after the name, so field 1 is the parent's id: "42 (a b) S 17 ..."
        // becomes "S", "17" and so on, giving 17.
        if (fields.value(1).toLongLong() == server) {
            ::kill(process.toInt(), signal);
        }
    }
}

QByteArray TemporaryPostgres::query(const QString& sql) const {
    QProcess psql;
    psql.start(binaryDirectory() + QStringLiteral("/psql"),
               {"--no-psqlrc", "--tuples-only", "--no-align", "--set", "ON_ERROR_STOP=1",
                "--dbname", m_uri, "--command", sql});
    if (!psql.waitForFinished(60000) || psql.exitStatus() != QProcess::NormalExit ||
        psql.exitCode() != 0) {
        qWarning("psql failed: %s", psql.readAllStandardError().constData());
        return {};
    }
    const QByteArray rows = psql.readAllStandardOutput();
    // Null is kept for failure, so a statement that succeeds without printing anything gives an
    // empty array that is not null.
    return rows.isNull() ? QByteArray("") : rows;
}

bool TemporaryPostgres::run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    const QString path = binaryDirectory() + QLatin1Char('/') + program;
    // setpriv replaces itself with the program, so the exit code checked below is the program's
    // own.
    if (::geteuid() == 0) {
        process.start(QStringLiteral("setpriv"), QStringList{"--reuid=nobody", "--regid=nogroup",
                                                             "--clear-groups", "--", path} +
                                                     arguments);
    } else {
        process.start(path, arguments);
    }
    // A program that cannot be started also ends up here, since waitForFinished then returns
    // false.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        m_error =
            QStringLiteral("%1 failed: %2").arg(program, QString::fromUtf8(process.readAll()));
        return false;
    }
    return true;
}
