// The local default as a user gets it: a stand-in of the app with nothing configured (or with an
// endpoint of its own), the real countdown service, and whatever else holds the port. Every run
// has its own HOME, no user manager and a free port in NORTAVEL_SERVICE_PORT. The cases where
// another account holds the port run the app and that account's listener in a network namespace
// of their own, which needs root.
#include "free_port.h"
#include "scripted_http_server.h"
#include "service_process.h"

#include <QHostAddress>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Serves as uid and gid of the foreign listener and as owner of the foreign key file. It must
// differ from the account running the tests, which is root.
const int nobody = 65534;

// Makes a real connection, which a service counts as activity. Code that waits for a service to
// become idle must use Desktop::serviceRuns() instead.
bool listening(int port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    return socket.waitForConnected(3000);
}

// Makes the text one literal shell word. A quote inside closes the string, adds an escaped quote
// and opens it again: it's becomes 'it'\''s'.
QString shellQuoted(const QString& text) {
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QLatin1String("'\\''")) +
           QLatin1Char('\'');
}

// One user's machine: a home folder, the app's environment, and runs of the app.
class Desktop {
public:
    Desktop()
        : m_port(freePort()) {
        for (const char* folder : {"home", "etc", "run", "other"})
            QDir(m_directory.path()).mkpath(folder);
        ::chmod(QFile::encodeName(path("run")).constData(), 0700);
        // Starts from the real environment, then takes out whatever would configure the app, move
        // its folders or send its requests through a proxy. A developer's own settings would
        // otherwise decide the outcome.
        m_environment = QProcessEnvironment::systemEnvironment();
        for (const char* name :
             {"NORTAVEL_ENDPOINT_URL", "NORTAVEL_API_KEY", "NORTAVEL_SERVICE_API_KEY",
              "XDG_DATA_HOME", "XDG_CONFIG_HOME", "http_proxy", "HTTP_PROXY", "https_proxy",
              "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            m_environment.remove(name);
        m_environment.insert("HOME", path("home"));
        // An empty folder, so that no system-wide configuration is found.
        m_environment.insert("XDG_CONFIG_DIRS", path("etc"));
        // No systemd/private in it: no user manager, so the app starts the service itself.
        m_environment.insert("XDG_RUNTIME_DIR", path("run"));
        m_environment.insert("NORTAVEL_SERVICE_PORT", QString::number(m_port));
    }

    ~Desktop() {
        // A service that the app started outlives it by its idle time: not this test's.
        QProcess stop;
        // The pattern includes the port, so services of other tests or of the user are not hit. It
        // is sent before the members go, and with them the home folder the service was started in.
        stop.start("pkill", {"-f", serviceCommandLine()});
        stop.waitForFinished(10000);
    }

    // The process id of a service that the app started, or 0 when none runs.
    pid_t servicePid() const {
        QProcess search;
        search.start("pgrep", {"-f", serviceCommandLine()});
        if (!search.waitForFinished(10000) || search.exitCode() != 0)
            return 0;
        return static_cast<pid_t>(search.readAllStandardOutput().split('\n').first().toInt());
    }
    bool serviceRuns() const { return servicePid() != 0; }

    int port() const { return m_port; }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QString path(const QString& name) const { return m_directory.filePath(name); }
    // Below HOME, because the constructor removed XDG_CONFIG_HOME and the default location
    // applies.
    QString keyFile() const { return path("home/.config/nortavel/service.key"); }
    QProcessEnvironment& environment() { return m_environment; }

    // Returns at once; the caller waits. The variables go into a copy, so they hold for this run
    // only. Each is split at its first "=", and later ones stay in the value: "A=b=c" sets A to
    // "b=c".
    void start(QProcess& app, const QStringList& variables = {}) const {
        QProcessEnvironment environment = m_environment;
        for (const QString& variable : variables)
            environment.insert(variable.section('=', 0, 0), variable.section('=', 1));
        app.setProcessEnvironment(environment);
        app.start(NORTAVEL_LAUNCHED_APP, {});
    }

    // Runs the app to its end and returns what it printed.
    QByteArray run(const QStringList& variables = {}) {
        QProcess app;
        start(app, variables);
        return finish(app);
    }

    // Runs the app in a network namespace of its own, where a listener of another account (uid
    // 65534) holds the port on `address` first; returns what the app printed, and what the
    // listener received in `received`.
    QByteArray runBesideAnotherAccount(const QString& address, QByteArray& received) {
        const QString record = path("other/received");
        const QString ready = path("other/ready");
        // The app starts once the listener has said that it listens, read from its standard
        // error through a FIFO.
        const QString script =
            QStringLiteral(
                "set -e\nip link set lo up\nmkfifo %6\n"
                "setpriv --reuid=%1 --regid=%1 --clear-groups %2 %3 %4 >%5 2>%6 &\n"
                "exec 3<%6\nread -r -t 30 said <&3 || true\n"
                "[ \"$said\" = LISTENING ] || { echo \"the listener said: $said\" >&2; exit 9; }\n"
                "status=0; %7 || status=$?\nkill $!\nexit $status\n")
                .arg(nobody)
                .arg(shellQuoted(NORTAVEL_RECORDING_LISTENER), address)
                .arg(m_port)
                .arg(shellQuoted(record), shellQuoted(ready), shellQuoted(NORTAVEL_LAUNCHED_APP));
        QProcess app;
        app.setProcessEnvironment(m_environment);
        app.start("unshare", {"--net", "bash", "-c", script});
        const QByteArray output = finish(app);
        QFile file(record);
        received = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no record)");
        return output;
    }

    // Like the exit code, this belongs to the latest run that finish() collected; the next run
    // replaces both.
    QByteArray errors() const { return m_errors; }
    int exitCode() const { return m_exitCode; }

private:
    QString serviceCommandLine() const {
        return QStringLiteral("nortavel-service --listen 127.0.0.1 --port %1 --idle-exit [0-9]+ "
                              "--access-log off --time-zone local")
            .arg(m_port);
    }

    QByteArray finish(QProcess& app) {
        // The spy keeps this process's event loop turning while the app runs, where
        // QProcess::waitForFinished() would block it.
        QSignalSpy finished(&app, &QProcess::finished);
        if (!finished.wait(90000))
            app.kill();
        m_errors = app.readAllStandardError();
        m_exitCode = app.exitCode();
        return app.readAllStandardOutput();
    }

    QTemporaryDir m_directory;
    int m_port;
    QProcessEnvironment m_environment;
    QByteArray m_errors;
    // Stays -1 until a run has been collected, so a test that reads it too early doesn't see
    // success.
    int m_exitCode = -1;
};

// The value of the app's line that starts with the word, e.g. "URL".
QString lineValue(const QByteArray& output, const QString& word) {
    // The space is part of the match and the word must open the line: "NO URL" gives nothing for
    // "URL". The first matching line wins, and an empty result means there is none.
    for (const QString& line : QString::fromUtf8(output).split('\n'))
        if (line.startsWith(word + ' '))
            return line.mid(word.size() + 1);
    return {};
}

// What the app has printed by the time it prints the marker, or ends, or a minute has passed.
QByteArray outputUntil(QProcess& app, const QByteArray& marker) {
    // Pieces are added up because the marker may arrive split over two reads. The result may lack
    // it, after an early end or the timeout, so callers check. What is read here is gone from the
    // process's buffer.
    QByteArray output;
    (void)QTest::qWaitFor(
        [&] {
            output += app.readAllStandardOutput();
            return output.contains(marker) || app.state() == QProcess::NotRunning;
        },
        60000);
    return output;
}

// The mode is set explicitly after opening, as the process's umask would otherwise shape it.
// Returns false as soon as one step fails, and the later ones are then skipped.
bool writeFile(const QString& path, const QByteArray& content, mode_t mode) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) >= 0 &&
           ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

enum class Holder {
    Nobody,
    OurService,
    OurOtherProgram,
    OurBusyService,
    AnotherAccountIPv4,
    AnotherAccountDualStack,
};

// The state of the service key file before the app runs. Missing and Private are accepted; the
// other three must each be refused.
enum class KeyFile { Missing, Private, ReadableByAll, Symlink, OwnedByAnother };

} // namespace

// Lets the test table store the enum in a QVariant, as addColumn and QFETCH do. The macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(Holder)
Q_DECLARE_METATYPE(KeyFile)

class LocalDefaultTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void decidesWhereTheFormGoes_data();
    void decidesWhereTheFormGoes();
    void refusesABadPortSetting();
    void enablesTheUserSocketUnitOnce();
    void startedServiceOutlivesAKilledAppThenEndsWhenIdle();
    void keepsTheServiceItStartedWhileItRuns();
    void stopSignalsEndTheApp_data();
    void stopSignalsEndTheApp();
    void keyLeavesNoTraceInTheEnvironment();
};

void LocalDefaultTest::initTestCase() {
    // A failure here makes Qt Test skip all the test functions, so the reason appears once instead
    // of as a series of obscure failures.
    QVERIFY2(::geteuid() == 0,
             "run these tests as root: the cases where another account holds the port need a "
             "network namespace and a second uid");
}

void LocalDefaultTest::decidesWhereTheFormGoes_data() {
    QTest::addColumn<bool>("configured");
    QTest::addColumn<Holder>("holder");
    QTest::addColumn<bool>("proxy");
    QTest::addColumn<KeyFile>("keyFile");
    // "URL" for a countdown link from the expected service; otherwise the start of the failure,
    // in the window's notice and on standard error alike.
    QTest::addColumn<QString>("outcome");

    const QString url = QStringLiteral("URL");
    const QString anotherAccount = QStringLiteral("is held by another user account: nothing was "
                                                  "sent to it. Choose another port");
    QTest::newRow("configured: its endpoint, nothing local")
        << true << Holder::Nobody << false << KeyFile::Missing << url;
    QTest::newRow("port free: the app starts the service")
        << false << Holder::Nobody << false << KeyFile::Missing << url;
    QTest::newRow("our service: used")
        << false << Holder::OurService << false << KeyFile::Private << url;
    QTest::newRow("our service, a proxy set: the proxy gets nothing")
        << false << Holder::OurService << true << KeyFile::Private << url;
    QTest::newRow("another account, IPv4")
        << false << Holder::AnotherAccountIPv4 << false << KeyFile::Private << anotherAccount;
    QTest::newRow("another account, dual-stack on [::]")
        << false << Holder::AnotherAccountDualStack << false << KeyFile::Private << anotherAccount;
    QTest::newRow("another program of ours")
        << false << Holder::OurOtherProgram << false << KeyFile::Private
        << QStringLiteral("is held by another program of yours, not the countdown service");
    QTest::newRow("our service, too busy for another connection")
        << false << Holder::OurBusyService << false << KeyFile::Private
        << QStringLiteral("is busy (The service is busy; try again later). Nothing was sent");
    QTest::newRow("key file readable by all")
        << false << Holder::Nobody << false << KeyFile::ReadableByAll
        << QStringLiteral("may be read by other users; make it private with: chmod 600");
    QTest::newRow("key file a symbolic link")
        << false << Holder::Nobody << false << KeyFile::Symlink
        << QStringLiteral("is a symbolic link");
    QTest::newRow("key file owned by another uid")
        << false << Holder::Nobody << false << KeyFile::OwnedByAnother
        << QStringLiteral("belongs to another user (uid 65534)");
}

void LocalDefaultTest::decidesWhereTheFormGoes() {
    QFETCH(bool, configured);
    QFETCH(Holder, holder);
    QFETCH(bool, proxy);
    QFETCH(KeyFile, keyFile);
    QFETCH(QString, outcome);

    Desktop desktop;
    const QByteArray key = "the-users-own-service-key-0123456789";
    switch (keyFile) {
    case KeyFile::Missing:
        break;
    case KeyFile::Private:
    case KeyFile::OwnedByAnother:
        QVERIFY(writeFile(desktop.keyFile(), key + '\n', 0600));
        if (keyFile == KeyFile::OwnedByAnother)
            QCOMPARE(::chown(QFile::encodeName(desktop.keyFile()).constData(), nobody, nobody), 0);
        break;
    case KeyFile::ReadableByAll:
        QVERIFY(writeFile(desktop.keyFile(), key + '\n', 0644));
        break;
    case KeyFile::Symlink:
        QVERIFY(writeFile(desktop.path("elsewhere.key"), key + '\n', 0600));
        QVERIFY(QDir().mkpath(QFileInfo(desktop.keyFile()).path()));
        QVERIFY(QFile::link(desktop.path("elsewhere.key"), desktop.keyFile()));
        break;
    }

    ScriptedHttpServer configuredServer;
    configuredServer.setRecordsRequests(true);
    configuredServer.setRepeatedAnswer(ScriptedHttpServer::answer(
        200, {{"content-type", "text/plain"}}, "https://configured.example/c/1"));
    if (configured) {
        desktop.environment().insert("NORTAVEL_ENDPOINT_URL",
                                     configuredServer.url("/create").toString());
        desktop.environment().insert("NORTAVEL_API_KEY", "configured-key");
    }
    ScriptedHttpServer proxyServer;
    proxyServer.setRecordsRequests(true);
    proxyServer.setRepeatedAnswer(ScriptedHttpServer::answer(502));
    if (proxy)
        desktop.environment().insert("http_proxy", proxyServer.url().toString());

    std::unique_ptr<ServiceProcess> ourService;
    if (holder == Holder::OurService) {
        QProcessEnvironment environment = desktop.environment();
        environment.remove("NORTAVEL_SERVICE_PORT");
        ourService = std::make_unique<ServiceProcess>(
            NORTAVEL_SERVICE_EXECUTABLE, QStringList{"--port", QString::number(desktop.port())},
            environment);
        QVERIFY2(!ourService->baseUrl().isEmpty(), ourService->errors().constData());
    }
    ScriptedHttpServer otherProgram;
    otherProgram.setRecordsRequests(true);
    otherProgram.setRepeatedAnswer(
        ScriptedHttpServer::answer(200, {{"content-type", "text/html"}}, "<p>hello</p>"));
    // As the service answers its health check when it takes no more connections.
    if (holder == Holder::OurBusyService)
        otherProgram.setRepeatedAnswer(ScriptedHttpServer::answer(
            503, {{"content-type", "application/json"}, {"retry-after", "1"}},
            "{\"service\":\"nortavel-service\",\"version\":\"0.1.0\",\"error\":\"The "
            "service is busy; try again later\"}"));
    if (holder == Holder::OurOtherProgram || holder == Holder::OurBusyService)
        desktop.environment().insert("NORTAVEL_SERVICE_PORT",
                                     QString::number(otherProgram.serverPort()));

    // The service's own variables in the user's session change nothing of the one the app
    // starts: its address, its public URL and its key are the local default's.
    if (holder == Holder::Nobody && !configured && keyFile == KeyFile::Missing) {
        desktop.environment().insert("NORTAVEL_SERVICE_LISTEN", "0.0.0.0");
        desktop.environment().insert("NORTAVEL_SERVICE_PUBLIC_URL", "https://elsewhere.example");
        desktop.environment().insert("NORTAVEL_SERVICE_API_KEY", "a-key-of-the-session");
    }
    QByteArray received;
    const bool anotherAccount =
        holder == Holder::AnotherAccountIPv4 || holder == Holder::AnotherAccountDualStack;
    const QByteArray output =
        anotherAccount ? desktop.runBesideAnotherAccount(
                             holder == Holder::AnotherAccountIPv4 ? "127.0.0.1" : "::", received)
                       : desktop.run();
    const QByteArray errors = desktop.errors();
    const QString diagnosis = QString::fromUtf8("output: " + output + "\nerrors: " + errors);
    QCOMPARE(desktop.exitCode(), 0);
    // No secret ever reaches standard output or standard error.
    QVERIFY2(!output.contains(key) && !errors.contains(key), qPrintable(diagnosis));

    const QString link = lineValue(output, "URL");
    if (outcome == QLatin1String("URL")) {
        // A service the app started itself, with no user manager here, opens links while it runs.
        QCOMPARE(lineValue(output, "NOTICE"),
                 !configured && holder == Holder::Nobody
                     ? QStringLiteral("Links of the local countdown service open while Nortavel "
                                      "is running.")
                     : QString());
        if (configured) {
            QCOMPARE(link, QStringLiteral("https://configured.example/c/1"));
            QCOMPARE(configuredServer.requests().size(), 1);
            QVERIFY(configuredServer.requests().first().contains("api-key: configured-key\r\n"));
            QVERIFY2(!listening(desktop.port()), "the local service was started all the same");
            QVERIFY(!QFile::exists(desktop.keyFile()));
        } else {
            QVERIFY2(link.startsWith(desktop.base() + "/countdown/"), qPrintable(diagnosis));
            QFileInfo made(desktop.keyFile());
            QVERIFY(made.isFile() && !made.isSymLink());
            QCOMPARE(int(made.permissions() & 0x0077), 0); // nothing for group and others
        }
        if (ourService)
            QVERIFY2(ourService->errors().contains("POST /wizard/clockgen-CF_GPT.php 200"),
                     "the service that was there already did not make the countdown");
    } else {
        QVERIFY2(link.isEmpty(), qPrintable(diagnosis));
        QVERIFY2(lineValue(output, "NOTICE").contains(outcome), qPrintable(diagnosis));
        QVERIFY2(errors.contains(outcome.toUtf8()), qPrintable(diagnosis));
        // Busy is no reason to choose another port.
        QCOMPARE(errors.contains("Choose another port"),
                 holder != Holder::OurBusyService && holder != Holder::Nobody);
        if (holder != Holder::Nobody)
            QVERIFY2(errors.contains(QByteArray::number(holder == Holder::OurOtherProgram ||
                                                                holder == Holder::OurBusyService
                                                            ? otherProgram.serverPort()
                                                            : desktop.port())),
                     "the failure does not name the port");
    }

    // What reached those that are not the user's service: nothing, but a key-less health check
    // to the user's own program.
    if (anotherAccount)
        QVERIFY2(received.isEmpty(), received.constData());
    if (holder == Holder::OurOtherProgram || holder == Holder::OurBusyService) {
        QCOMPARE(otherProgram.requests().size(), 1);
        QVERIFY(otherProgram.requests().first().startsWith("GET /healthz HTTP/1.1\r\n"));
        QVERIFY(!otherProgram.requests().first().toLower().contains("api-key"));
    }
    QCOMPARE(proxyServer.connectionCount(), 0);
    if (!configured)
        QCOMPARE(configuredServer.connectionCount(), 0);
    if (keyFile != KeyFile::Missing && keyFile != KeyFile::Private)
        QVERIFY2(!listening(desktop.port()), "a service was started with a key file refused");
}

void LocalDefaultTest::refusesABadPortSetting() {
    Desktop desktop;
    // Twenty digits exceed even a 64-bit integer, so this tests overflow as well as range. The
    // message has to quote the setting as written, not a wrapped or shortened number.
    desktop.environment().insert("NORTAVEL_SERVICE_PORT", "99999999999999999999");
    const QByteArray output = desktop.run();
    QVERIFY2(lineValue(output, "NOTICE")
                 .startsWith("NORTAVEL_SERVICE_PORT must be a port number from 1 to 65535, not "
                             "\"99999999999999999999\""),
             output + desktop.errors());
    QVERIFY(desktop.errors().contains("NORTAVEL_SERVICE_PORT must be a port number"));
    QVERIFY(lineValue(output, "URL").isEmpty());
}

// Where the user's systemd runs, the first Submit with nothing on the port enables and starts
// the socket unit, and says so once; later Submits find it listening and ask systemd nothing.
// A stand-in systemctl on PATH plays the user manager: enabling starts systemd-socket-activate on
// the port with the real service, as the socket unit does, and returns once it listens.
void LocalDefaultTest::enablesTheUserSocketUnitOnce() {
    Desktop desktop;
    QVERIFY(QDir().mkpath(desktop.path("run/systemd")));
    QFile managerSocket(desktop.path("run/systemd/private"));
    QVERIFY(managerSocket.open(QIODevice::WriteOnly));
    managerSocket.close();
    QVERIFY(QDir().mkpath(desktop.path("bin")));
    const QString calls = desktop.path("systemctl-calls");
    QFile systemctl(desktop.path("bin/systemctl"));
    QVERIFY(systemctl.open(QIODevice::WriteOnly));
    systemctl.write(
        QStringLiteral("#!/bin/bash\n"
                       "echo \"$*\" >> %1\n"
                       "case \"$*\" in\n"
                       "'--user is-enabled nortavel-service.socket') echo disabled; exit 1 ;;\n"
                       "'--user enable --now nortavel-service.socket')\n"
                       "  mkfifo %4\n"
                       "  setsid systemd-socket-activate --listen=127.0.0.1:%2 %3 --idle-exit 30 "
                       "--time-zone local </dev/null >/dev/null 2>%4 &\n"
                       "  exec 3<%4\n  read -r -t 30 said <&3 || true\n"
                       // What it says later (a line a connection) goes nowhere, as a unit's would.
                       "  setsid cat <&3 >/dev/null 2>&1 &\n"
                       "  [[ $said == 'Listening on 127.0.0.1:%2 '* ]] && exit 0; exit 1 ;;\n"
                       "esac\nexit 1\n")
            .arg(shellQuoted(calls))
            .arg(desktop.port())
            .arg(shellQuoted(NORTAVEL_SERVICE_EXECUTABLE), shellQuoted(desktop.path("activator")))
            .toUtf8());
    systemctl.close();
    QVERIFY(systemctl.setPermissions(systemctl.permissions() | QFileDevice::ExeOwner));
    desktop.environment().insert("PATH",
                                 desktop.path("bin") + ':' + desktop.environment().value("PATH"));

    const QByteArray first = desktop.run();
    QVERIFY2(lineValue(first, "URL").startsWith(desktop.base() + "/countdown/"),
             first + desktop.errors());
    QVERIFY2(lineValue(first, "NOTICE")
                 .startsWith("The local countdown service now starts whenever it is needed"),
             first);
    QVERIFY(desktop.errors().contains("now starts whenever it is needed"));
    QVERIFY2(!desktop.serviceRuns(), "the app started a service of its own as well");

    const QByteArray second = desktop.run();
    QVERIFY2(lineValue(second, "URL").startsWith(desktop.base() + "/countdown/"),
             second + desktop.errors());
    QVERIFY(lineValue(second, "NOTICE").isEmpty());
    QFile recorded(calls);
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    QCOMPARE(recorded.readAll(), QByteArray("--user is-enabled nortavel-service.socket\n"
                                            "--user enable --now nortavel-service.socket\n"));
    QProcess stop;
    stop.start(
        "pkill",
        {"-f",
         QStringLiteral("systemd-socket-activate --listen=127.0.0.1:%1").arg(desktop.port())});
    stop.waitForFinished(10000);
    QProcess stopService;
    stopService.start("pkill",
                      {"-f", QStringLiteral("%1 --idle-exit 30").arg(NORTAVEL_SERVICE_EXECUTABLE)});
    stopService.waitForFinished(10000);
}

// The app never stops the service it started: other windows may use it, and it ends by itself
// once idle, whatever became of the app.
void LocalDefaultTest::startedServiceOutlivesAKilledAppThenEndsWhenIdle() {
    Desktop desktop;
    QProcess first;
    desktop.start(first, {"NORTAVEL_TEST_HOLD=1"});
    const QByteArray output = outputUntil(first, "HOLDING");
    const QString link = lineValue(output, "URL");
    QVERIFY2(link.startsWith(desktop.base() + "/countdown/"),
             output + first.readAllStandardError());
    first.kill();
    QVERIFY(first.waitForFinished(10000));
    QVERIFY(listening(desktop.port()));

    // The link made before opens, from the same service, in a second run.
    const QByteArray second = desktop.run({"NORTAVEL_TEST_OPEN=" + link});
    QCOMPARE(lineValue(second, "OPENED"), QString("200"));
    QVERIFY2(lineValue(second, "URL").startsWith(desktop.base() + "/countdown/"),
             second + desktop.errors());

    // Idle for 30 s after its last connection, it ends; watched without connecting to it.
    constexpr int idleMs = 30000;
    const pid_t service = desktop.servicePid();
    QVERIFY(service > 0);
    // glibc 2.36's <sys/pidfd.h> lacks extern "C": its pidfd_open does not link from C++.
    const int processHandle = static_cast<int>(::syscall(SYS_pidfd_open, service, 0));
    QVERIFY2(processHandle >= 0, std::strerror(errno));
    const auto closeHandle = qScopeGuard([processHandle] { ::close(processHandle); });
    QSocketNotifier ended(processHandle, QSocketNotifier::Read);
    QSignalSpy endedSpy(&ended, &QSocketNotifier::activated);
    QElapsedTimer idle;
    idle.start();
    QVERIFY2(endedSpy.wait(idleMs + 15000),
             "the service still runs 45 s after its last connection");
    qInfo("the service ended %lld ms after its last connection", idle.elapsed());
    // Its last connection came a moment before this clock started.
    QVERIFY2(idle.elapsed() > idleMs - 5000, "the service ended before its idle time");
    QVERIFY(!listening(desktop.port()));
}

// Where no user manager runs, the service the app started itself goes on serving the links it
// made while the app runs, well past its idle time, and ends after it once the app is gone.
void LocalDefaultTest::keepsTheServiceItStartedWhileItRuns() {
    constexpr int idleSeconds = 2;
    Desktop desktop;
    QProcess app;
    desktop.start(app, {"NORTAVEL_TEST_HOLD=1",
                        QStringLiteral("NORTAVEL_TEST_IDLE_EXIT=%1").arg(idleSeconds)});
    const QByteArray output = outputUntil(app, "HOLDING");
    const QString link = lineValue(output, "URL");
    QVERIFY2(link.startsWith(desktop.base() + "/countdown/"), output + app.readAllStandardError());
    const pid_t service = desktop.servicePid();
    QVERIFY(service > 0);

    // Time passing is what is tested here: three times the idle time, with nobody using the link.
    QTest::qWait(3 * idleSeconds * 1000);
    QCOMPARE(desktop.servicePid(), service);
    QTcpSocket page;
    page.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(desktop.port()));
    QVERIFY(page.waitForConnected(5000));
    page.write("GET " + QUrl(link).path().toUtf8() +
               " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
               "Connection: close\r\n\r\n");
    QByteArray answer;
    while (page.waitForReadyRead(5000))
        answer += page.readAll();
    QVERIFY2(answer.startsWith("HTTP/1.1 200 "), answer.left(200).constData());

    app.kill();
    QVERIFY(app.waitForFinished(10000));
    QElapsedTimer alone;
    alone.start();
    // Watched without connecting to it, which would keep it up.
    QTRY_VERIFY_WITH_TIMEOUT(::kill(service, 0) != 0, idleSeconds * 1000 + 60000);
    qInfo("the service ended %lld ms after the app", alone.elapsed());
}

void LocalDefaultTest::stopSignalsEndTheApp_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
}

void LocalDefaultTest::stopSignalsEndTheApp() {
    QFETCH(int, signal);
    Desktop desktop;
    QProcess app;
    QProcessEnvironment environment = desktop.environment();
    // The environment is set by hand because the app starts through bash here, not through
    // Desktop::start(). The shell's exec replaces it with the app in the same process, so
    // processId() is the app's. An ignored signal stays ignored across exec, so the app has to
    // take SIGINT back itself.
    environment.insert("NORTAVEL_TEST_WAIT", "1");
    app.setProcessEnvironment(environment);
    // Started as a non-interactive shell starts a background job: with SIGINT ignored.
    app.start("bash", {"-c", QStringLiteral("trap '' INT; exec %1").arg(NORTAVEL_LAUNCHED_APP)});
    // The app prints WAITING after it has set up its signal handling. A signal sent earlier could
    // strike before that and end it the default way.
    QVERIFY2(outputUntil(app, "WAITING").contains("WAITING"),
             app.readAllStandardError().constData());
    // kill(0, …) would signal this test's own process group.
    QVERIFY(app.processId() > 0);
    QCOMPARE(::kill(static_cast<pid_t>(app.processId()), signal), 0);
    QVERIFY2(app.waitForFinished(10000), "the app went on after the signal");
    // Being killed by the signal would count as CrashExit. A normal exit with 0 shows that the
    // event loop was left in an orderly way.
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
}

void LocalDefaultTest::keyLeavesNoTraceInTheEnvironment() {
    Desktop desktop;
    QProcess app;
    const QByteArray key = "key-in-the-environment-4f1c";
    desktop.start(app, {"NORTAVEL_TEST_WAIT=1", "NORTAVEL_API_KEY=" + key});
    // The app takes the key out of its environment as its first step, before it prints WAITING, so
    // from here on no trace may be left.
    QVERIFY2(outputUntil(app, "WAITING").contains("WAITING"),
             app.readAllStandardError().constData());
    // This shows the memory the process was started with. Removing the variable is not enough to
    // clear it; the bytes themselves must be overwritten.
    QFile environ(QStringLiteral("/proc/%1/environ").arg(app.processId()));
    QVERIFY(environ.open(QIODevice::ReadOnly));
    const QByteArray seen = environ.readAll();
    // Guards the next check, which an empty or failed read would pass as well.
    QVERIFY(seen.contains("HOME="));
    QVERIFY2(!seen.contains(key), "the key can still be read in /proc/PID/environ");
    app.terminate();
    QVERIFY(app.waitForFinished(10000));
}

// The tests open no window of their own, only processes and sockets, so an application object
// without a GUI is enough for the event loop their waits need.
QTEST_GUILESS_MAIN(LocalDefaultTest)
#include "tst_local_default.moc"
