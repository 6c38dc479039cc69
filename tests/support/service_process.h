#pragma once

#include "endpoint_path.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// nortavel-service as a user starts it: a child process on a free port of 127.0.0.1
// ("--port 0" is added to the arguments). The constructor waits until the service says where it
// listens; the destructor stops it if it still runs.
class ServiceProcess {
public:
    ServiceProcess(const QString& executable, const QStringList& arguments,
                   const QProcessEnvironment& environment);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // "http://127.0.0.1:PORT", or empty when the service did not start (see errors()).
    QString baseUrl() const { return m_baseUrl; }
    QString endpoint() const { return m_baseUrl + endpointPath; }
    QProcess& process() { return m_process; }
    // Standard output read so far, and everything it wrote to standard error.
    QByteArray output();
    QByteArray errors() { return m_process.readAllStandardError(); }

    // The caller's environment with the service's key variable set to the key, or without it
    // for a null key; without NORTAVEL_SERVICE_PORT.
    static QProcessEnvironment environmentWithKey(const QByteArray& key);

private:
    QProcess m_process;
    QByteArray m_output;
    QString m_baseUrl;
};
