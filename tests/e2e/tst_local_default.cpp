// The local default as a user gets it from the desktop menu or scripts/run.sh: the launcher
// with nothing configured, the real countdown service, and a stand-in of the app that drives
// the real window. Every run has its own HOME and a free port in NORTAVEL_SERVICE_PORT.
#include "endpoint_path.h"
#include "scripted_http_server.h"
#include "service_process.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

namespace {

int freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

bool listening(int port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    return socket.waitForConnected(3000);
}

// One user's machine: a home folder, the launcher's environment, and runs of the launcher.
class Desktop {
public:
    Desktop()
        : m_port(freePort()) {
        QDir(m_directory.path()).mkpath("run");
        QDir(m_directory.path()).mkpath("tmp");
        QFile::setPermissions(m_directory.filePath("run"), QFileDevice::ReadOwner |
                                                               QFileDevice::WriteOwner |
                                                               QFileDevice::ExeOwner);
        m_environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"NORTAVEL_ENDPOINT_URL", "NORTAVEL_API_KEY",
                                 "NORTAVEL_SERVICE_API_KEY", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
            m_environment.remove(name);
        m_environment.insert("HOME", m_directory.filePath("home"));
        m_environment.insert("XDG_CONFIG_DIRS", m_directory.filePath("etc"));
        m_environment.insert("XDG_RUNTIME_DIR", m_directory.filePath("run"));
        m_environment.insert("TMPDIR", m_directory.filePath("tmp"));
        m_environment.insert("NORTAVEL_SERVICE_PORT", QString::number(m_port));
    }

    int port() const { return m_port; }
    QString path(const QString& name) const { return m_directory.filePath(name); }
    QProcessEnvironment& environment() { return m_environment; }

    // Starts the launcher; the stand-in app's extra variables come on top of the environment.
    void start(QProcess& launcher, const QStringList& appVariables = {},
               const QString& service = QStringLiteral(NORTAVEL_SERVICE_EXECUTABLE)) const {
        QProcessEnvironment environment = m_environment;
        for (const QString& variable : appVariables)
            environment.insert(variable.section('=', 0, 0), variable.section('=', 1));
        launcher.setProcessEnvironment(environment);
        launcher.start("bash",
                       {NORTAVEL_LAUNCHER, "--app", NORTAVEL_LAUNCHED_APP, "--service", service});
    }

    // Runs the launcher to its end and returns what the app printed.
    QByteArray run(const QStringList& appVariables = {},
                   const QString& service = QStringLiteral(NORTAVEL_SERVICE_EXECUTABLE)) {
        QProcess launcher;
        start(launcher, appVariables, service);
        QSignalSpy finished(&launcher, &QProcess::finished);
        if (!finished.wait(90000))
            launcher.kill();
        m_errors = launcher.readAllStandardError();
        m_exitCode = launcher.exitCode();
        return launcher.readAllStandardOutput();
    }

    QByteArray errors() const { return m_errors; }
    int exitCode() const { return m_exitCode; }

private:
    QTemporaryDir m_directory;
    int m_port;
    QProcessEnvironment m_environment;
    QByteArray m_errors;
    int m_exitCode = -1;
};

// The value of the app's line that starts with the word, e.g. "URL".
QString lineValue(const QByteArray& output, const QString& word) {
    for (const QString& line : QString::fromUtf8(output).split('\n'))
        if (line.startsWith(word + ' '))
            return line.mid(word.size() + 1);
    return {};
}

} // namespace

class LocalDefaultTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void linkFromTheFirstRunOpensInTheSecond() {
        Desktop desktop;
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(desktop.port());

        const QByteArray first = desktop.run();
        QCOMPARE(desktop.exitCode(), 0);
        QCOMPARE(lineValue(first, "ENDPOINT"), base + endpointPath);
        const QString url = lineValue(first, "URL");
        QVERIFY2(url.startsWith(base + "/countdown/"), first + desktop.errors());
        QVERIFY2(!listening(desktop.port()), "the service it started outlived the app");

        const QByteArray second = desktop.run({"NORTAVEL_TEST_OPEN=" + url});
        QCOMPARE(desktop.exitCode(), 0);
        QCOMPARE(lineValue(second, "OPENED"), QString("200"));
        QVERIFY2(lineValue(second, "URL").startsWith(base + "/countdown/"),
                 second + desktop.errors());
        QVERIFY(QDir(desktop.path("tmp")).isEmpty());
    }

    void reusesARunningServiceOfOurs() {
        Desktop desktop;
        QProcessEnvironment serviceEnvironment = desktop.environment();
        serviceEnvironment.remove("NORTAVEL_SERVICE_PORT");
        ServiceProcess running(NORTAVEL_SERVICE_EXECUTABLE,
                               {"--port", QString::number(desktop.port())}, serviceEnvironment);
        QVERIFY2(!running.baseUrl().isEmpty(), running.errors().constData());

        // A second service would leave a mark.
        const QString marker = desktop.path("second-service-started");
        const QString secondService = desktop.path("second-service");
        QFile script(secondService);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\ntouch '" + marker.toUtf8() + "'\nexit 1\n");
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);

        const QByteArray output = desktop.run({}, secondService);
        QCOMPARE(desktop.exitCode(), 0);
        QVERIFY2(lineValue(output, "URL").startsWith(running.baseUrl() + "/countdown/"),
                 output + desktop.errors());
        QVERIFY(!QFile::exists(marker));
        QCOMPARE(running.process().state(), QProcess::Running); // not stopped by the launcher
    }

    // The port is shared by every user of the machine: another user's service is not ours.
    void refusesAServiceThatRefusesTheKey() {
        Desktop desktop;
        QProcessEnvironment otherUser = ServiceProcess::environmentWithKey("another-users-key");
        otherUser.insert("HOME", desktop.path("other-home"));
        ServiceProcess running(NORTAVEL_SERVICE_EXECUTABLE,
                               {"--in-memory", "--port", QString::number(desktop.port())},
                               otherUser);
        QVERIFY2(!running.baseUrl().isEmpty(), running.errors().constData());
        // The user's own key, made by an earlier run of the service.
        QDir().mkpath(desktop.path("home/.config/nortavel"));
        QFile key(desktop.path("home/.config/nortavel/service.key"));
        QVERIFY(key.open(QIODevice::WriteOnly));
        key.write("my-own-key\n");
        key.close();

        const QByteArray output = desktop.run();
        QCOMPARE(desktop.exitCode(), 1);
        QVERIFY2(desktop.errors().contains("held by a countdown service that refuses your key"),
                 desktop.errors());
        QVERIFY2(output.isEmpty(), output);
        QVERIFY(!desktop.errors().contains("my-own-key"));
    }

    void refusesAPortHeldByAnotherProgram_data() {
        QTest::addColumn<QByteArray>("answer"); // empty: never answers

        QTest::newRow("a program that never answers") << QByteArray();
        QTest::newRow("another web server")
            << ScriptedHttpServer::answer(200, {{"content-type", "text/html"}}, "<p>hello</p>");
        QTest::newRow("another program's health check")
            << ScriptedHttpServer::answer(200, {{"content-type", "application/json"}},
                                          R"({"service":"print-server","version":"2.0"})");
    }

    void refusesAPortHeldByAnotherProgram() {
        QFETCH(QByteArray, answer);
        ScriptedHttpServer other;
        if (answer.isEmpty())
            other.addStall();
        else
            other.setRepeatedAnswer(answer);
        Desktop desktop;
        desktop.environment().insert("NORTAVEL_SERVICE_PORT", QString::number(other.serverPort()));

        const QByteArray output = desktop.run();
        QCOMPARE(desktop.exitCode(), 1);
        QVERIFY2(desktop.errors().contains(
                     "port " + QByteArray::number(other.serverPort()) +
                     " on 127.0.0.1, where the local countdown service runs, is held by another "
                     "program"),
                 desktop.errors());
        QVERIFY2(output.isEmpty(), output); // the app never ran
        QVERIFY(other.connectionCount() >= 1);
    }

    void forwardsStopSignalsToTheApp_data() {
        QTest::addColumn<int>("signal");

        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
    }

    void forwardsStopSignalsToTheApp() {
        QFETCH(int, signal);
        Desktop desktop;
        QProcess launcher;
        desktop.start(launcher, {"NORTAVEL_TEST_WAIT=1"});
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += launcher.readAllStandardOutput()).contains("WAITING") ||
                                     launcher.state() == QProcess::NotRunning,
                                 60000);
        QVERIFY2(listening(desktop.port()), launcher.readAllStandardError());

        QCOMPARE(::kill(static_cast<pid_t>(launcher.processId()), signal), 0);
        QVERIFY(launcher.waitForFinished(30000));
        QCOMPARE(launcher.exitCode(), 128 + signal); // the app ended by the same signal
        QVERIFY(!listening(desktop.port()));
        QVERIFY(QDir(desktop.path("tmp")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(LocalDefaultTest)
#include "tst_local_default.moc"
