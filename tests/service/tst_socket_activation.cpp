// The service as systemd's socket unit runs it: handed its listening socket at the first
// connection (systemd-socket-activate does what the user manager does), ending once idle, and
// started again by the next connection; and the one step that moves the socket unit and the app
// to another port together.
#include "free_port.h"
#include "raw_http_client.h"

#include <httplib.h>

#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const std::string goodForm = "name_form=n&date_form=2999-01-01&time_form=10%3A00&message_form=m";
const char* const formType = "application/x-www-form-urlencoded; charset=utf-8";
const QByteArray key = "socket-activation-test-key";

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QProcessEnvironment serviceEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("NORTAVEL_SERVICE_PORT");
    return environment;
}

// One activation: systemd-socket-activate holds the port and starts the service at the first
// connection, handing it the socket.
class Activation {
public:
    Activation(const QTemporaryDir& directory, int port, int idleExitSeconds) {
        m_process.setProcessEnvironment(serviceEnvironment());
        m_process.setReadChannel(QProcess::StandardError);
        m_process.start(
            "systemd-socket-activate",
            {QStringLiteral("--listen=127.0.0.1:%1").arg(port), NORTAVEL_SERVICE_EXECUTABLE,
             "--database", directory.filePath("countdowns.db"), "--key-file",
             directory.filePath("service.key"), "--idle-exit", QString::number(idleExitSeconds)});
    }
    ~Activation() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
};

// Whether systemd-socket-activate has said, on the process's read channel, that it listens on
// `sockets` ports; what it said before is added to `output`.
bool saysItListens(QProcess& activator, int sockets, QByteArray* output = nullptr) {
    QByteArray said;
    while (said.count("Listening on ") < sockets && activator.waitForReadyRead(10000))
        said += activator.readAll();
    if (output)
        *output += said;
    return said.count("Listening on ") >= sockets;
}

// httplib's client on the loopback port.
httplib::Client client(int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10);
    return client;
}

} // namespace

class SocketActivationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void servesTheHandedSocketEndsWhenIdleAndComesBack();
    void keepsTheHandedSocketListeningWhenStopped();
    void refusesMoreThanOneSocket();
    void setUserPortMovesTheUnitAndTheAppTogether();
};

void SocketActivationTest::servesTheHandedSocketEndsWhenIdleAndComesBack() {
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    QFile keyFile(directory.filePath("service.key"));
    QVERIFY(keyFile.open(QIODevice::WriteOnly));
    keyFile.write(key + '\n');
    keyFile.close();
    const int port = freePort();

    std::string page;
    {
        Activation first(directory, port, 2);
        QVERIFY2(first.process().waitForStarted(10000), "systemd-socket-activate is missing");
        QVERIFY(saysItListens(first.process(), 1));
        const httplib::Result created = client(port).Post(
            "/wizard/clockgen-CF_GPT.php", {{"api-key", key.toStdString()}}, goodForm, formType);
        QVERIFY2(created && created->status == 200, httplib::to_string(created.error()).c_str());
        const std::string base = "http://127.0.0.1:" + std::to_string(port);
        QVERIFY2(created->body.starts_with(base + "/countdown/"), created->body.c_str());
        page = created->body.substr(base.size());

        // Idle for 2 s, it ends by itself, with success.
        QElapsedTimer idle;
        idle.start();
        QVERIFY2(first.process().waitForFinished(30000), "the service did not end when idle");
        qInfo("it ended %lld ms after its last answer", idle.elapsed());
        QCOMPARE(first.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.process().exitCode(), 0);
        QVERIFY(first.process().readAllStandardOutput().contains("without a connection"));
    }

    // The next connection starts it again, and the countdown made before opens.
    Activation second(directory, port, 2);
    QVERIFY(second.process().waitForStarted(10000));
    QVERIFY(saysItListens(second.process(), 1));
    const httplib::Result opened = client(port).Get(page);
    QVERIFY2(opened && opened->status == 200, httplib::to_string(opened.error()).c_str());
}

// Stopped by SIGTERM, the service leaves a socket that systemd holds listening: a client that
// connects meanwhile waits for the next start instead of being refused.
void SocketActivationTest::keepsTheHandedSocketListeningWhenStopped() {
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(listener >= 0);
    const auto closeListener = qScopeGuard([listener] { ::close(listener); });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QCOMPARE(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    QCOMPARE(::listen(listener, 16), 0);
    QCOMPARE(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);

    // As systemd hands it over: descriptor 3, with LISTEN_FDS, and LISTEN_PID naming the service.
    QProcess service;
    QProcessEnvironment environment = serviceEnvironment();
    environment.insert("LISTEN_FDS", "1");
    environment.insert("NORTAVEL_SERVICE_API_KEY", QString::fromUtf8(key));
    service.setProcessEnvironment(environment);
    service.setChildProcessModifier([listener] {
        if (listener == 3) {
            ::fcntl(3, F_SETFD, 0);
        } else {
            ::dup2(listener, 3);
        }
    });
    service.start("/bin/sh", {"-c", "LISTEN_PID=$$ exec \"$0\" \"$@\"", NORTAVEL_SERVICE_EXECUTABLE,
                              "--database", directory.filePath("countdowns.db")});
    QVERIFY(service.waitForStarted(10000));
    RawHttpClient client(port);
    QVERIFY(client.send("GET /livez HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    QCOMPARE(client.readAnswers(1, 10s).value(0).status, 200);

    QCOMPARE(::kill(static_cast<pid_t>(service.processId()), SIGTERM), 0);
    QVERIFY(service.waitForFinished(15000));
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.exitCode(), 0);
    QVERIFY(client.waitForClose(5s));
    RawHttpClient waiting(port);
    QVERIFY2(waiting.isConnected(), "the handed socket no longer listens");
    const int accepted = ::accept(listener, nullptr, nullptr);
    QVERIFY(accepted >= 0);
    ::close(accepted);
}

void SocketActivationTest::refusesMoreThanOneSocket() {
    QProcess activator;
    activator.setProcessChannelMode(QProcess::MergedChannels);
    activator.setProcessEnvironment(serviceEnvironment());
    const int first = freePort();
    int secondPort = freePort();
    while (secondPort == first)
        secondPort = freePort();
    activator.start("systemd-socket-activate",
                    {QStringLiteral("--listen=127.0.0.1:%1").arg(first),
                     QStringLiteral("--listen=127.0.0.1:%1").arg(secondPort),
                     NORTAVEL_SERVICE_EXECUTABLE, "--in-memory"});
    QVERIFY(activator.waitForStarted(10000));
    QByteArray output;
    QVERIFY(saysItListens(activator, 2, &output));
    QTcpSocket connection;
    connection.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(first));
    QVERIFY(connection.waitForConnected(10000));
    QVERIFY(activator.waitForFinished(15000));
    QCOMPARE(activator.exitCode(), 1);
    output += activator.readAll();
    QVERIFY2(output.contains("systemd passed 2 sockets; the service listens on exactly one"),
             output.constData());
}

void SocketActivationTest::setUserPortMovesTheUnitAndTheAppTogether() {
    QTemporaryDir configHome;
    QVERIFY(configHome.isValid());
    QProcess setting;
    QProcessEnvironment environment = serviceEnvironment();
    environment.insert("XDG_CONFIG_HOME", configHome.path());
    setting.setProcessEnvironment(environment);
    setting.start(NORTAVEL_SERVICE_EXECUTABLE, {"--set-user-port", "61990"});
    QVERIFY(setting.waitForFinished(10000));
    QCOMPARE(setting.exitCode(), 0);
    QVERIFY(setting.readAllStandardOutput().contains("systemctl --user daemon-reload"));

    // The socket unit listens where the app looks: both say the same port.
    const QByteArray dropIn =
        readAll(configHome.filePath("systemd/user/nortavel-service.socket.d/port.conf"));
    const QByteArray session = readAll(configHome.filePath("environment.d/nortavel.conf"));
    const QRegularExpression listen(QStringLiteral("^ListenStream=127\\.0\\.0\\.1:(\\d+)$"),
                                    QRegularExpression::MultilineOption);
    const QRegularExpression variable(QStringLiteral("^NORTAVEL_SERVICE_PORT=(\\d+)$"),
                                      QRegularExpression::MultilineOption);
    const QString unitPort = listen.match(QString::fromUtf8(dropIn)).captured(1);
    QCOMPARE(unitPort, QStringLiteral("61990"));
    QCOMPARE(variable.match(QString::fromUtf8(session)).captured(1), unitPort);
    // The unit's own port is dropped first: systemd adds ListenStream lines up otherwise.
    QVERIFY(dropIn.startsWith("[Socket]\nListenStream=\n"));
    // The shipped unit listens on the port the app and the service use by default.
    const QByteArray unit = readAll(NORTAVEL_SOCKET_UNIT);
    QCOMPARE(listen.match(QString::fromUtf8(unit)).captured(1),
             QString::number(NORTAVEL_DEFAULT_SERVICE_PORT));
}

QTEST_GUILESS_MAIN(SocketActivationTest)
#include "tst_socket_activation.moc"
