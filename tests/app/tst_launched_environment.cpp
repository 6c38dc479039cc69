#include "await_task.h"
#include "platform/desktop_url_launcher.h"
#include "submission/settings.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// What a process started by the app inherits: the URL opener runs the desktop's xdg-open, here a
// stand-in first on PATH that records its environment and arguments.
class LaunchedEnvironmentTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_bin;
    QString m_record;

private Q_SLOTS:
    void initTestCase();
    void browserNeverSeesTheApiKey_data();
    void browserNeverSeesTheApiKey();
};

void LaunchedEnvironmentTest::initTestCase() {
    QVERIFY(m_bin.isValid());
    m_record = m_bin.filePath(QStringLiteral("record"));
    QFile opener(m_bin.filePath(QStringLiteral("xdg-open")));
    QVERIFY(opener.open(QIODevice::WriteOnly));
    opener.write("#!/bin/sh\n{ echo \"url=$1\"; env; } > \"" + QFile::encodeName(m_record) +
                 ".part\"\nmv \"" + QFile::encodeName(m_record) + ".part\" \"" +
                 QFile::encodeName(m_record) + "\"\n");
    opener.close();
    QVERIFY(opener.setPermissions(opener.permissions() | QFile::ExeOwner));
    qputenv("PATH", QFile::encodeName(m_bin.path()) + ':' + qgetenv("PATH"));
    // The desktop's own choices would pick another opener than xdg-open.
    qunsetenv("BROWSER");
    qunsetenv("DEFAULT_BROWSER");
}

void LaunchedEnvironmentTest::browserNeverSeesTheApiKey_data() {
    QTest::addColumn<bool>("takenAtStart");
    QTest::newRow("taken at start, as main does") << true;
    // Shows that the recording would catch the key.
    QTest::newRow("left in the environment") << false;
}

void LaunchedEnvironmentTest::browserNeverSeesTheApiKey() {
    QFETCH(bool, takenAtStart);
    QFile::remove(m_record);
    qputenv("NORTAVEL_API_KEY", "secretkey-in-the-environment");
    if (takenAtStart)
        submission::takeApiKeyFromEnvironment();

    platform::DesktopUrlLauncher launcher;
    awaitTask(launcher.launch(QStringLiteral("https://countdown.example/c/abc")));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_record), 10000);
    QFile record(m_record);
    QVERIFY(record.open(QIODevice::ReadOnly));
    const QByteArray environment = record.readAll();

    QVERIFY2(environment.startsWith("url=https://countdown.example/c/abc\n"), environment);
    QVERIFY2(environment.contains("\nPATH="), environment);
    QCOMPARE(environment.contains("secretkey-in-the-environment"), !takenAtStart);
    if (takenAtStart)
        QCOMPARE(awaitTask(submission::apiKey()), QString("secretkey-in-the-environment"));
    qunsetenv("NORTAVEL_API_KEY");
}

int main(int argc, char** argv) {
    // The offscreen platform opens no URL at all. The VNC platform opens them as a desktop does,
    // through xdg-open, and needs no display: its server only listens, on a free port.
    qputenv("QT_QPA_PLATFORM", "vnc:size=480x640:port=0");
    QApplication application(argc, argv);
    LaunchedEnvironmentTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_launched_environment.moc"
