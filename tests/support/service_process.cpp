/*
 * Starts the service, learns its port from the first line it prints, and collects its standard
 * output. Port 0 leaves the choice of port to the system, so the constructor blocks until that
 * line names it; m_baseUrl stays empty when the start, the wait or the match fails.
 */
#include "service_process.h"

#include <QRegularExpression>

namespace {
const QString keyVariable = QStringLiteral("NORTAVEL_SERVICE_API_KEY");
const int startTimeoutMs = 30000;
} // namespace

ServiceProcess::ServiceProcess(const QString& executable, const QStringList& arguments,
                               const QProcessEnvironment& environment) {
    m_process.setProcessEnvironment(environment);
    m_process.start(executable,
                    QStringList{QStringLiteral("--port"), QStringLiteral("0")} + arguments);
    if (!m_process.waitForStarted(startTimeoutMs))
        return;
    // The time limit holds for each wait, not for the loop as a whole. What is read here stays in
    // m_output, so output() still returns it later.
    while (!m_output.contains('\n') && m_process.waitForReadyRead(startTimeoutMs))
        m_output += m_process.readAllStandardOutput();
    // With --public-url the line names that URL; the port is the one it listens on.
    const QRegularExpressionMatch listening =
        QRegularExpression(QStringLiteral("^Listening on \\S+ \\(port (\\d+)\\)"))
            .match(QString::fromUtf8(m_output));
    if (listening.hasMatch())
        m_baseUrl = QStringLiteral("http://127.0.0.1:") + listening.captured(1);
}

ServiceProcess::~ServiceProcess() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        m_process.waitForFinished(startTimeoutMs);
    }
}

QByteArray ServiceProcess::output() {
    m_output += m_process.readAllStandardOutput();
    return m_output;
}

QProcessEnvironment ServiceProcess::environmentWithKey(const QByteArray& key) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(keyVariable);
    // The suite sets it for the app's side only (tests/CMakeLists.txt).
    environment.remove(QStringLiteral("NORTAVEL_SERVICE_PORT"));
    // Null and empty differ: QByteArray() leaves the variable out, while an empty key that is not
    // null sets it to an empty value.
    if (!key.isNull())
        environment.insert(keyVariable, QString::fromUtf8(key));
    return environment;
}
