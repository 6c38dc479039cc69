#pragma once

#include <QProcess>
#include <QString>

class TemporaryPostgres;

// A pgbouncer of the test's own (Debian's package) in transaction mode, on a free port of
// 127.0.0.1 in front of a TemporaryPostgres, whose folder also holds its settings. It refuses to
// run as root, so under root it runs as the user "nobody", as the server does.
class TemporaryPgbouncer {
public:
    explicit TemporaryPgbouncer(const TemporaryPostgres& server);
    ~TemporaryPgbouncer();
    TemporaryPgbouncer(const TemporaryPgbouncer&) = delete;
    TemporaryPgbouncer& operator=(const TemporaryPgbouncer&) = delete;

    // The server's database "postgres" through pgbouncer; empty when it did not start, and
    // error() says why.
    QString uri() const { return m_uri; }
    QString error() const { return m_error; }

private:
    QProcess m_process;
    QString m_uri;
    QString m_error;
};
