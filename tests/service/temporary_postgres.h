#pragma once

#include <QString>
#include <QTemporaryDir>

// A PostgreSQL server of its own for one test: a fresh cluster from Debian's postgresql-15 in a
// temporary folder, reachable only on a unix socket in that folder, removed again at the end.
// PostgreSQL refuses to run as root, so under root the server runs as the user "nobody".
class TemporaryPostgres {
public:
    TemporaryPostgres();
    ~TemporaryPostgres();
    TemporaryPostgres(const TemporaryPostgres&) = delete;
    TemporaryPostgres& operator=(const TemporaryPostgres&) = delete;

    // Empty when the server did not start; error() says why.
    QString uri() const { return m_uri; }
    QString error() const { return m_error; }
    // The folder of the cluster and its socket, owned by the server's user.
    QString directory() const { return m_directory.path(); }

    // The server's process id (postmaster.pid's first line); 0 when it does not run.
    qint64 serverPid() const;
    // What psql prints for `sql`, one row a line, columns split by '|'; null when it failed.
    QByteArray query(const QString& sql) const;
    // Sends `signal` to the server and to every process it started (one per connection).
    void signalServer(int signal) const;
    // Stops the server (its connections end at once) and starts it again.
    bool stop();
    bool start();

private:
    bool run(const QString& program, const QStringList& arguments);

    QTemporaryDir m_directory;
    QString m_dataDirectory;
    QString m_uri;
    QString m_error;
    bool m_started = false;
};
