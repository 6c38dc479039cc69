#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// An nginx of its own for one test, in the foreground on 127.0.0.1: Debian's nginx with its
// prefix, configuration, pid file and temporary files in a temporary folder. `site` goes into the
// http block as it is. Under root nginx runs as the user "nobody". The destructor stops it.
class TemporaryNginx {
public:
    TemporaryNginx(int port, const QString& site);
    ~TemporaryNginx();
    TemporaryNginx(const TemporaryNginx&) = delete;
    TemporaryNginx& operator=(const TemporaryNginx&) = delete;

    // Empty when nginx runs and accepts connections; otherwise why not.
    QString error() const { return m_error; }
    // nginx's error log, for a failure's message.
    QString logText() const;

private:
    QString log() const;

    QTemporaryDir m_directory;
    QProcess m_process;
    QString m_error;
};
