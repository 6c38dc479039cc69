/*
 * Runs a pgbouncer in front of a running test server. The constructor does all the work in order:
 * it writes the settings into the server's folder, hands them to that folder's owner, starts the
 * program and reads its output until it reports its port. A step that fails fills m_error and
 * returns, so m_uri is set only once pgbouncer listens.
 */
#include "temporary_pgbouncer.h"

#include "free_port.h"
#include "temporary_postgres.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

TemporaryPgbouncer::TemporaryPgbouncer(const TemporaryPostgres& server) {
    const QString program = QStringLiteral("/usr/sbin/pgbouncer");
    if (!QFile::exists(program)) {
        m_error =
            QStringLiteral("pgbouncer is not installed (scripts/install-deps.sh installs it)");
        return;
    }
    const int port = freePort();

    const QString settings = server.directory() + QStringLiteral("/pgbouncer.ini");
    QFile file(settings);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write %1").arg(settings);
        return;
    }
    // The host is a folder, so pgbouncer reaches the server through the unix socket there. The
    // empty unix_socket_dir leaves TCP as the only way in for clients.
    file.write(QStringLiteral("[databases]\n"
                              "postgres = host=%1 dbname=postgres user=nortavel\n"
                              "[pgbouncer]\n"
                              "listen_addr = 127.0.0.1\n"
                              "listen_port = %2\n"
                              "unix_socket_dir =\n"
                              "auth_type = any\n"
                              "pool_mode = transaction\n"
                              "max_client_conn = 500\n"
                              "default_pool_size = 20\n")
                   .arg(server.directory())
                   .arg(port)
                   .toUtf8());
    file.close();
    struct stat owner {};
    // The folder's owner is the user both programs run as. Without root this sets the ids the file
    // already has.
    if (::stat(QFile::encodeName(server.directory()).constData(), &owner) != 0 ||
        ::chown(QFile::encodeName(settings).constData(), owner.st_uid, owner.st_gid) != 0) {
        m_error = QStringLiteral("cannot hand %1 to the server's user").arg(settings);
        return;
    }

    m_process.setProcessChannelMode(QProcess::MergedChannels);
    if (::geteuid() == 0) {
        m_process.start(QStringLiteral("setpriv"), {"--reuid=nobody", "--regid=nogroup",
                                                    "--clear-groups", "--", program, settings});
    } else {
        m_process.start(program, {settings});
    }
    // It says when it listens; it ends at once when it cannot.
    QByteArray log;
    const QByteArray listening = QStringLiteral("listening on 127.0.0.1:%1").arg(port).toUtf8();
    // The message can arrive in pieces, so the output is gathered before each search. The 30
    // seconds apply to each wait, and a process that ends also ends the loop.
    while (!log.contains(listening) && m_process.waitForReadyRead(30000)) {
        log += m_process.readAll();
    }
    if (!log.contains(listening)) {
        m_error = QStringLiteral("pgbouncer did not start: %1").arg(QString::fromUtf8(log));
        return;
    }
    m_uri = QStringLiteral("postgresql://nortavel@127.0.0.1:%1/postgres").arg(port);
}

TemporaryPgbouncer::~TemporaryPgbouncer() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        m_process.waitForFinished(30000);
    }
}
