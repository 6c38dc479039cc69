#include "await_task.h"
#include "platform/desktop_url_launcher.h"
#include "secret_service_session.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <optional>

using namespace std::chrono_literals;

namespace {

const QString portalName = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// A stand-in for the desktop portal's OpenURI, on its own connection to the test's bus: it
// records the URIs it is asked to open and answers each request's Response as told, or never.
class StandInPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.OpenURI")
public:
    explicit StandInPortal(const QString& busAddress)
        : m_bus(QDBusConnection::connectToBus(busAddress, QStringLiteral("standInPortal"))) {}
    ~StandInPortal() override {
        m_bus.unregisterObject(portalPath);
        m_bus.unregisterService(portalName);
        QDBusConnection::disconnectFromBus(QStringLiteral("standInPortal"));
    }
    bool start() {
        return m_bus.registerObject(portalPath, this, QDBusConnection::ExportAllSlots) &&
               m_bus.registerService(portalName);
    }

    std::optional<uint> response;
    QStringList uris;

public Q_SLOTS:
    QDBusObjectPath OpenURI(const QString&, const QString& uri, const QVariantMap& options,
                            const QDBusMessage& message) {
        uris.append(uri);
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path = portalPath + "/request/" + sender + "/" +
                             options.value(QStringLiteral("handle_token")).toString();
        if (response) {
            // After the reply, as a portal answers once the user has chosen.
            QTimer::singleShot(0, this, [this, path, code = *response] {
                QDBusMessage answer = QDBusMessage::createSignal(
                    path, QStringLiteral("org.freedesktop.portal.Request"),
                    QStringLiteral("Response"));
                answer << code << QVariantMap();
                m_bus.send(answer);
            });
        }
        return QDBusObjectPath(path);
    }

private:
    QDBusConnection m_bus;
};

// What a launch came to: "opened", or the failure's message.
QString launchOutcome(const QString& url, platform::DesktopLaunchWaits waits) {
    platform::DesktopUrlLauncher launcher(waits);
    try {
        awaitTask(launcher.launch(url));
        return QStringLiteral("opened");
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

} // namespace

class DesktopUrlLauncherTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void launchesOnlyWebUrls_data();
    void launchesOnlyWebUrls();
    void refusesToOpenWhatItCannotLaunch();
    void reportsWhatXdgOpenCameTo_data();
    void reportsWhatXdgOpenCameTo();
    void usesThePortalWhereItAnswers_data();
    void usesThePortalWhereItAnswers();

private:
    // Puts a stand-in xdg-open alone on PATH: it records its arguments, then runs the script,
    // in which $dir is its folder.
    void installXdgOpen(const QByteArray& script);
    QString xdgOpenArguments() const;

    std::unique_ptr<SecretServiceSession> m_session;
    std::unique_ptr<QTemporaryDir> m_bin;
    QByteArray m_path;
};

void DesktopUrlLauncherTest::initTestCase() {
    // A bus of the test's own, where nothing runs but what a test puts there: the launcher's
    // session bus is made once per process, so it is set before any launch.
    m_session = std::make_unique<SecretServiceSession>();
    QVERIFY2(!m_session->busAddress().isEmpty(), qPrintable(m_session->errors()));
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_session->busAddress().toUtf8());
    m_path = qgetenv("PATH");
}

void DesktopUrlLauncherTest::init() {
    m_bin = std::make_unique<QTemporaryDir>();
    qputenv("PATH", m_bin->path().toUtf8());
}

void DesktopUrlLauncherTest::cleanup() {
    // A stand-in still running ends once its folder is gone.
    m_bin.reset();
    qputenv("PATH", m_path);
}

void DesktopUrlLauncherTest::installXdgOpen(const QByteArray& script) {
    QFile program(m_bin->filePath("xdg-open"));
    QVERIFY(program.open(QIODevice::WriteOnly));
    // PATH holds nothing else: the script names every other program in full.
    program.write("#!/bin/sh\ndir='" + m_bin->path().toUtf8() +
                  "'\nprintf '%s\\n' \"$@\" > \"$dir/arguments\"\n" + script + "\n");
    program.close();
    program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString DesktopUrlLauncherTest::xdgOpenArguments() const {
    QFile arguments(m_bin->filePath("arguments"));
    return arguments.open(QIODevice::ReadOnly) ? QString::fromUtf8(arguments.readAll()) : QString();
}

void DesktopUrlLauncherTest::launchesOnlyWebUrls_data() {
    QTest::addColumn<QString>("urlText");
    QTest::addColumn<bool>("launchable");

    QTest::newRow("https") << "https://countdown.example/c/abc" << true;
    QTest::newRow("http with query and fragment") << "http://a.example/p?q=1&r=%20#f" << true;
    QTest::newRow("upper-case scheme and host") << "HTTPS://COUNTDOWN.EXAMPLE" << true;
    QTest::newRow("port and user") << "https://user@a.example:8443/" << true;
    QTest::newRow("IPv6 host") << "http://[::1]:8080/" << true;
    // Whitespace is tolerated only around the URL; the same characters within it make it
    // unacceptable, as the rows with a blank in the host and a line break inside show.
    QTest::newRow("blanks and line break around") << " \thttps://a.example/x\r\n" << true;

    QTest::newRow("empty") << "" << false;
    QTest::newRow("only blanks") << " \n" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("smb") << "smb://server/share" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("data") << "data:text/html,<script>alert(1)</script>" << false;
    QTest::newRow("mailto") << "mailto:someone@a.example" << false;
    QTest::newRow("ftp") << "ftp://a.example/file" << false;
    QTest::newRow("custom scheme") << "myapp://a.example/run" << false;
    QTest::newRow("no host") << "https://" << false;
    // The scheme is right here but nothing stands between the second and third slash, so a check
    // of the scheme alone would accept it.
    QTest::newRow("empty host with path") << "http:///etc/passwd" << false;
    QTest::newRow("scheme-relative") << "//a.example/x" << false;
    QTest::newRow("no scheme") << "a.example/x" << false;
    QTest::newRow("absolute path") << "/etc/passwd" << false;
    QTest::newRow("blank in host") << "https://a exa.example/" << false;
    QTest::newRow("line break inside") << "https://a.example/\nfile:///etc/passwd" << false;
    QTest::newRow("bad percent escape") << "https://a.example/%zz" << false;
}

void DesktopUrlLauncherTest::launchesOnlyWebUrls() {
    QFETCH(QString, urlText);
    QFETCH(bool, launchable);
    QCOMPARE(platform::isLaunchableUrl(urlText), launchable);
}

void DesktopUrlLauncherTest::refusesToOpenWhatItCannotLaunch() {
    // launch checks again, so nothing but a web URL ever reaches the desktop's handlers.
    installXdgOpen("exit 0");
    QCOMPARE(launchOutcome(QStringLiteral("file:///etc/passwd"), {}),
             "Refusing to open a URL that is not http or https: file:///etc/passwd");
    QCOMPARE(xdgOpenArguments(), QString());
}

void DesktopUrlLauncherTest::reportsWhatXdgOpenCameTo_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("waitMilliseconds");
    QTest::addColumn<QString>("outcome");
    const QString link = "https://a.example/c/1?x=%C3%A9";
    const QString failed = "The desktop could not open the link: %1. Copy it from here:\n" + link;
    // Long waits where the end must come within them, even on a busy machine.
    QTest::newRow("succeeds") << QByteArray("exit 0") << 30000 << "opened";
    // It runs the browser in its place, which goes on after the wait.
    QTest::newRow("still running after the wait")
        << QByteArray("while [ -d \"$dir\" ]; do /bin/sleep 0.05; done") << 300 << "opened";
    QTest::newRow("no program for it (3)")
        << QByteArray("exit 3") << 30000
        << failed.arg("xdg-open found no program to open it with (exit code 3)");
    QTest::newRow("crashes") << QByteArray("kill -SEGV $$") << 30000
                             << failed.arg("xdg-open crashed");
    QTest::newRow("fails otherwise")
        << QByteArray("exit 1") << 30000 << failed.arg("xdg-open ended with exit code 1");
}

void DesktopUrlLauncherTest::reportsWhatXdgOpenCameTo() {
    QFETCH(QByteArray, script);
    QFETCH(int, waitMilliseconds);
    QFETCH(QString, outcome);
    installXdgOpen(script);
    // No portal runs on the bus: its call fails, and xdg-open is tried at once.
    QCOMPARE(launchOutcome(
                 QStringLiteral(" https://a.example/c/1?x=%C3%A9\n"),
                 {.portalAnswer = 30s, .xdgOpenEnd = std::chrono::milliseconds(waitMilliseconds)}),
             outcome);
    QCOMPARE(xdgOpenArguments(), QString("https://a.example/c/1?x=%C3%A9\n"));
}

void DesktopUrlLauncherTest::usesThePortalWhereItAnswers_data() {
    QTest::addColumn<std::optional<uint>>("response");
    QTest::addColumn<int>("waitMilliseconds");
    QTest::addColumn<bool>("fallsBack");
    QTest::newRow("0: opened") << std::optional<uint>(0) << 30000 << false;
    QTest::newRow("1: cancelled by the user") << std::optional<uint>(1) << 30000 << false;
    QTest::newRow("2: failed") << std::optional<uint>(2) << 30000 << true;
    QTest::newRow("no answer in time") << std::optional<uint>() << 500 << true;
}

void DesktopUrlLauncherTest::usesThePortalWhereItAnswers() {
    QFETCH(std::optional<uint>, response);
    QFETCH(int, waitMilliseconds);
    QFETCH(bool, fallsBack);
    StandInPortal portal(m_session->busAddress());
    portal.response = response;
    QVERIFY(portal.start());
    installXdgOpen("exit 4");

    const QString outcome = launchOutcome(
        QStringLiteral("https://a.example/c/2"),
        {.portalAnswer = std::chrono::milliseconds(waitMilliseconds), .xdgOpenEnd = 30s});
    QCOMPARE(portal.uris, QStringList{"https://a.example/c/2"});
    // Where the portal did not open it, xdg-open gets the link, and its failure is the launch's.
    QCOMPARE(xdgOpenArguments(), fallsBack ? QString("https://a.example/c/2\n") : QString());
    QCOMPARE(outcome, fallsBack ? "The desktop could not open the link: the program that xdg-open "
                                  "chose failed (exit code 4). Copy it from here:\n"
                                  "https://a.example/c/2"
                                : "opened");
}

QTEST_GUILESS_MAIN(DesktopUrlLauncherTest)
#include "tst_desktop_url_launcher.moc"
