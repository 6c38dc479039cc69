/*
 * Checks where the settings come from and which source wins: the environment variable, the desktop
 * keyring, the user's file, then the system file. The table test gives each row its own session
 * bus, home and environment, starts a probe program in them, and compares the two lines it prints
 * and the warnings on its standard error. The other tests call the settings functions in this
 * process and steer them with qputenv, and what they set stays set for later tests unless it is
 * unset. Where reading must fail, the exception's text is checked.
 */
#include "await_task.h"
#include "endpoint_path.h"
#include "secret_service_session.h"
#include "submission/settings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBoundaryFinder>

#include <sys/stat.h>

using namespace submission;

namespace {

// What is on the session bus when the settings are read.
enum class Keyring {
    Unlocked,  // gnome-keyring-daemon, its login keyring unlocked
    Locked,    // the same, its keyring locked again (and no prompt can unlock it)
    Frozen,    // the same, stopped: it holds its name on the bus and never answers
    NoService, // a bus without a Secret Service
    NoBus,     // no bus at the address
};

// Files with this mode must be read without a warning; any read bit for the group or others, as in
// the rows with 0644 and 0640, must give one if the file's key is used.
const int ownerOnly = 0600;
const int everyone = 0644;

// Only the start of the line: the reason in the parentheses differs between a locked, a silent and
// an absent keyring, so the check compares with startsWith.
const QString keyringLine = QStringLiteral("The desktop keyring could not be read (");
const QString readableLine = QStringLiteral("Warning: %1 holds the API key and other users can "
                                            "read it; make it private with: chmod 600 %1");

// The key goes in without quotes, so this suits plain words only; the row about semicolons, spaces
// and backslashes writes its quoted file by hand.
QByteArray fileWithKey(const QByteArray& key) {
    return "[General]\napiKey=" + key + '\n';
}

// Replaces the whole file, so a test can call it again for the same path. The mode is set with
// chmod because the mode of a newly created file depends on the umask. A write of zero bytes
// counts as success, hence the comparison with >= 0.
bool writeFile(const QString& path, const QByteArray& content, int mode) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) >= 0 &&
           ::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)) == 0;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(Keyring)

class SettingsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsEachSourceInOrder_data();
    void readsEachSourceInOrder();
    void takesTheKeyOutOfTheEnvironment();
    void readsTheFileAgainAtEachCall();
    void missingKeyShowsACommandThatStoresOne();
    void refusesFilesThatMayNotBeRead_data();
    void refusesFilesThatMayNotBeRead();
};

void SettingsTest::readsEachSourceInOrder_data() {
    QTest::addColumn<QByteArray>("environment"); // NORTAVEL_API_KEY; null: not set
    QTest::addColumn<Keyring>("keyring");
    QTest::addColumn<QByteArray>("keyringEntry"); // null: none stored
    QTest::addColumn<QByteArray>("userFile");     // null: no file
    QTest::addColumn<int>("userFileMode");        // as chmod takes it
    QTest::addColumn<QByteArray>("systemFile");   // null: no file
    QTest::addColumn<QString>("endpoint");        // null: missing
    QTest::addColumn<QString>("key");             // null: missing
    // The lines on standard error, each by its start; the user's file stands for %1, the system
    // file (in the second folder of XDG_CONFIG_DIRS) for %2.
    QTest::addColumn<QStringList>("errorLines");

    // Null and empty mean different things in this table. Passing none as the environment leaves
    // the variable unset, while the row that passes "" sets it to an empty text and still expects
    // the keyring's key.
    const QByteArray none;
    const QByteArray fromFile = fileWithKey("from-file");
    const QString endpoint = "https://h.example" + endpointPath;
    const QByteArray userWithEndpoint =
        "[General]\nendpointUrl=\"" + endpoint.toUtf8() + "\"\napiKey=from-file\n";
    const QString noEndpoint;

    // For the rows that vary only where the key comes from: the user's file is private, there is
    // no system file, and no endpoint is expected. A null key pointer becomes a null QString,
    // which stands for "apiKey missing" in the probe's output.
    auto row = [&](const char* name, const QByteArray& environment, Keyring keyring,
                   const QByteArray& entry, const QByteArray& userFile, const char* key,
                   const QStringList& errorLines = {}) {
        QTest::newRow(name) << environment << keyring << entry << userFile << ownerOnly << none
                            << noEndpoint << (key ? QString::fromUtf8(key) : QString())
                            << errorLines;
    };
    row("environment over keyring and file", "from-env", Keyring::Unlocked, "from-keyring",
        fromFile, "from-env");
    row("keyring over file", none, Keyring::Unlocked, "from-keyring", fromFile, "from-keyring");
    row("empty variable counts as not set", "", Keyring::Unlocked, "from-keyring", fromFile,
        "from-keyring");
    row("keyring without the entry: the file, silently", none, Keyring::Unlocked, none, fromFile,
        "from-file");
    // The entry is stored before the keyring is locked, so a key does exist there. The reader must
    // give up on it, say so once and go on to the file.
    row("locked keyring: the file, with one line", none, Keyring::Locked, "from-keyring", fromFile,
        "from-file", {keyringLine});
    row("keyring that never answers: the file, with one line", none, Keyring::Frozen,
        "from-keyring", fromFile, "from-file", {keyringLine});
    row("no Secret Service: the file, with one line", none, Keyring::NoService, none, fromFile,
        "from-file", {keyringLine});
    row("no D-Bus: the file, with one line", none, Keyring::NoBus, none, fromFile, "from-file",
        {keyringLine});
    row("nothing anywhere", none, Keyring::Unlocked, none, none, nullptr);
    // Without a bus the keyring cannot be read, which costs one line in the row "no D-Bus". None
    // is expected here, which shows that the keyring is not asked once the variable has given a
    // key.
    row("key only in the environment", "from-env", Keyring::NoBus, none, none, "from-env");

    // Each value is looked up by itself: the endpoint comes from the system file, the key from the
    // user's. The system file also holds a key and is readable by all, but that key is not used,
    // so no warning is expected.
    QTest::newRow("system default under the user's file")
        << none << Keyring::Unlocked << none << fileWithKey("user-key") << ownerOnly
        << QByteArray("[General]\nendpointUrl=https://system.example/p\napiKey=system-key\n")
        << "https://system.example/p"
        << "user-key" << QStringList();
    QTest::newRow("system default alone, readable by all")
        << none << Keyring::Unlocked << none << none << ownerOnly << fileWithKey("system-key")
        << noEndpoint << "system-key"
        << QStringList{QString(readableLine).replace(QLatin1String("%1"), QLatin1String("%2"))};
    // Two levels of escaping: the four backslashes in this source are two in the file, and the
    // reader must turn those into one. The spaces just inside the quotes belong to the key.
    QTest::newRow("quoted values keep ; spaces and backslashes")
        << none << Keyring::Unlocked << none
        << QByteArray("[General]\nendpointUrl=\"https://h.example/p?x=1;y=2\"\n"
                      "apiKey=\" k;e y\\\\z \"\n")
        << ownerOnly << none << "https://h.example/p?x=1;y=2"
        << " k;e y\\z " << QStringList();
    // Readers such as QSettings split an unquoted value at its commas into a list; here the
    // address must come back whole, as a=1,2. The one error line is about the key, which is looked
    // for on a bus that does not exist.
    QTest::newRow("unquoted comma")
        << none << Keyring::NoBus << none
        << QByteArray("[General]\nendpointUrl=https://h/p?a=1,2\n") << ownerOnly << none
        << "https://h/p?a=1,2" << QString() << QStringList{keyringLine};
    // The three bytes before the bracket are the UTF-8 byte-order mark. If they were taken as part
    // of the first line, it would no longer start with a bracket and the section would be lost.
    QTest::newRow("a byte-order mark before the first line")
        << none << Keyring::Unlocked << none
        << QByteArray("\xEF\xBB\xBF[General]\nendpointUrl=https://bom.example/p\napiKey=k\n")
        << ownerOnly << none << "https://bom.example/p"
        << "k" << QStringList();
    // An empty value does not hide the one in the next file: the lookup goes on to the system file
    // as if the line were absent.
    QTest::newRow("an empty quoted value: the next file's")
        << none << Keyring::Unlocked << none << QByteArray("[General]\nendpointUrl=\"\"\n")
        << ownerOnly << QByteArray("[General]\nendpointUrl=https://system.example/p\n")
        << "https://system.example/p" << QString() << QStringList();
    QTest::newRow("a value that is only a comment is not set")
        << none << Keyring::Unlocked << none << QByteArray("[General]\nendpointUrl= ;x\n")
        << ownerOnly << none << noEndpoint << QString() << QStringList();
    QTest::newRow("a key under another section is not set")
        << none << Keyring::Unlocked << none
        << QByteArray("[Other]\nendpointUrl=https://other.example/p\napiKey=k\n") << ownerOnly
        << none << noEndpoint << QString() << QStringList();
    // Copied with cp, so readable by all: still the same as no file, without a warning.
    QTest::newRow("the sample file copied unchanged is no file")
        << none << Keyring::Unlocked << none << readFile(NORTAVEL_SETTINGS_SAMPLE) << everyone
        << none << noEndpoint << QString() << QStringList();
    QTest::newRow("world-readable key file warns and is used")
        << none << Keyring::Unlocked << none << userWithEndpoint << everyone << none << endpoint
        << "from-file" << QStringList{readableLine};
    // Mode 0640 lets only the group read the file besides its owner, and that alone must be enough
    // for the warning.
    QTest::newRow("group-readable key file warns and is used")
        << none << Keyring::Unlocked << none << userWithEndpoint << 0640 << none << endpoint
        << "from-file" << QStringList{readableLine};
}

// Runs the probe as a process of its own because the bus address, the home and the variables
// differ from row to row. The keyring's state is set up first, then the environment, then the
// files, and only then is the probe started.
void SettingsTest::readsEachSourceInOrder() {
    QFETCH(QByteArray, environment);
    QFETCH(Keyring, keyring);
    QFETCH(QByteArray, keyringEntry);
    QFETCH(QByteArray, userFile);
    QFETCH(int, userFileMode);
    QFETCH(QByteArray, systemFile);
    QFETCH(QString, endpoint);
    QFETCH(QString, key);
    QFETCH(QStringList, errorLines);

    SecretServiceSession session;
    QVERIFY2(!session.busAddress().isEmpty(), qPrintable(session.errors()));
    if (keyring != Keyring::NoService && keyring != Keyring::NoBus)
        QVERIFY2(session.startKeyring(), qPrintable(session.errors()));
    // Must come before the keyring is locked or stopped, since neither could take an entry
    // afterwards. Rows without a keyring service have no entry, so this is skipped for them.
    if (!keyringEntry.isNull())
        QVERIFY2(session.store(QStringLiteral("nortavel"), QStringLiteral("apiKey"), keyringEntry),
                 qPrintable(session.errors()));
    if (keyring == Keyring::Locked)
        QVERIFY2(session.lockKeyring(), qPrintable(session.errors()));
    if (keyring == Keyring::Frozen)
        QVERIFY2(session.freezeKeyring(), qPrintable(session.errors()));

    QProcessEnvironment probeEnvironment = session.environment();
    // Only the probe is sent to the missing socket; the session's own bus goes on running.
    if (keyring == Keyring::NoBus)
        probeEnvironment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                                QStringLiteral("unix:path=") + session.home() +
                                    QStringLiteral("/no-bus-here"));
    // Variables from the shell that started the tests must not decide a row, so both go before the
    // row's own value is put in. The test is for null, so an empty value is still inserted.
    probeEnvironment.remove(QStringLiteral("NORTAVEL_ENDPOINT_URL"));
    probeEnvironment.remove(QStringLiteral("NORTAVEL_API_KEY"));
    if (!environment.isNull())
        probeEnvironment.insert(QStringLiteral("NORTAVEL_API_KEY"), QString::fromUtf8(environment));

    const QString userPath = session.home() + QStringLiteral("/.config/nortavel/nortavel.conf");
    // The file only in the second folder, as on Ubuntu's /etc/xdg/xdg-ubuntu:/etc/xdg.
    const QString systemDirectory = session.home() + QStringLiteral("/etc-xdg");
    // The first folder is never created, so the search must pass over it and go on to the second.
    probeEnvironment.insert(QStringLiteral("XDG_CONFIG_DIRS"),
                            session.home() + QStringLiteral("/etc-first:") + systemDirectory);
    const QString systemPath = systemDirectory + QStringLiteral("/nortavel/nortavel.conf");
    if (!userFile.isNull())
        QVERIFY(writeFile(userPath, userFile, userFileMode));
    if (!systemFile.isNull())
        QVERIFY(writeFile(systemPath, systemFile, everyone));

    QProcess probe;
    probe.setProcessEnvironment(probeEnvironment);
    // Started before the probe, so the time reported includes the start of the process.
    QElapsedTimer reading;
    reading.start();
    probe.start(QStringLiteral(NORTAVEL_SETTINGS_PROBE), {});
    // Bounded: a keyring that never answers must not hold the app past its 10 s.
    QVERIFY2(probe.waitForFinished(30000), "the settings were still being read after 30 s");
    qInfo("the settings were read in %lld ms", reading.elapsed());
    const QString errors = QString::fromUtf8(probe.readAllStandardError());
    // A missing setting is an ordinary result for the probe: it must exit with 0 in those rows
    // too.
    QCOMPARE(probe.exitCode(), 0);

    // A null value gives "apiKey missing", any other gives "apiKey=from-env" and the like. The
    // comparison below covers the whole output, so the order of the two lines and the last newline
    // count as well.
    const auto expectedLine = [](const char* name, const QString& value) {
        return value.isNull() ? QString::fromLatin1(name) + QStringLiteral(" missing")
                              : QString::fromLatin1(name) + QLatin1Char('=') + value;
    };
    QCOMPARE(QString::fromUtf8(probe.readAllStandardOutput()),
             expectedLine("endpointUrl", endpoint) + QLatin1Char('\n') +
                 expectedLine("apiKey", key) + QLatin1Char('\n'));

    const QStringList lines = errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Comparing the counts first keeps errorLines[i] within its range below, and makes a row with
    // no expected lines fail on any output at all.
    QCOMPARE(lines.size(), errorLines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString expected = QString(errorLines[i])
                                     .replace(QLatin1String("%1"), userPath)
                                     .replace(QLatin1String("%2"), systemPath);
        QVERIFY2(lines[i].startsWith(expected), qPrintable(errors));
    }
}

// The key has to leave the environment, where child processes would inherit it, and yet stay
// available in this process.
void SettingsTest::takesTheKeyOutOfTheEnvironment() {
    // The ctest environment has no bus, and the variable wins before the keyring is asked.
    qputenv("NORTAVEL_API_KEY", "abcdefg");
    takeApiKeyFromEnvironment();
    QVERIFY(!qEnvironmentVariableIsSet("NORTAVEL_API_KEY"));
    QCOMPARE(awaitTask(apiKey()), QStringLiteral("abcdefg"));
    // Every later Submit still has it.
    QCOMPARE(awaitTask(apiKey()), QStringLiteral("abcdefg"));
    // Set again later, it is taken again.
    qputenv("NORTAVEL_API_KEY", "hijklmn");
    // Nobody calls takeApiKeyFromEnvironment() this time: apiKey() itself must notice the new
    // value, prefer it to the one it holds and remove the variable again.
    QCOMPARE(awaitTask(apiKey()), QStringLiteral("hijklmn"));
    QVERIFY(!qEnvironmentVariableIsSet("NORTAVEL_API_KEY"));
}

// The path and the address are both read in one running process, with the file rewritten in
// between. A value kept from the first read would still give first.example in the second
// comparison.
void SettingsTest::readsTheFileAgainAtEachCall() {
    QTemporaryDir configHome;
    QVERIFY(configHome.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
    QCOMPARE(configFilePath(), configHome.path() + QStringLiteral("/nortavel/nortavel.conf"));
    QVERIFY(
        writeFile(configFilePath(), "[General]\nendpointUrl=https://first.example/\n", ownerOnly));
    QCOMPARE(configuredEndpointUrl()->value, QStringLiteral("https://first.example/"));
    QVERIFY(
        writeFile(configFilePath(), "[General]\nendpointUrl=https://second.example/\n", ownerOnly));
    QCOMPARE(configuredEndpointUrl()->value, QStringLiteral("https://second.example/"));
}

// Checks the text of the error and then carries out its advice: the command is cut out of the
// message, run in a shell, and a probe must find the key it stored.
void SettingsTest::missingKeyShowsACommandThatStoresOne() {
    QTemporaryDir configHome;
    QVERIFY(configHome.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
    // Set again, even to an empty text, the variable replaces any key taken; nor is there a bus.
    qputenv("NORTAVEL_API_KEY", "");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/nortavel-test-bus");
    QString message;
    try {
        awaitTask(apiKey());
        QFAIL("a key was found");
    } catch (const MissingSettingError& error) {
        message = QString::fromUtf8(error.what());
    }
    // The dead address was only for the lookup above; the session started below brings a bus of
    // its own.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");

    const QStringList lines = message.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.first(),
             QStringLiteral("No API key is set. Put it in the environment variable "
                            "NORTAVEL_API_KEY, as apiKey in %1, or in the desktop keyring with "
                            "this command, which asks for it:")
                 .arg(configFilePath()));
    // The command on its line of its own wraps, where it must, only at a space.
    const QString command = lines.last();
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, command);
    // The last boundary is the end of the text, which the size check leaves out. At each earlier
    // one the character before it must be a space; on a failure the message shows the text up to
    // the break, followed by a bar.
    while (breaks.toNextBoundary() != -1 && breaks.position() < command.size())
        QVERIFY2(command[breaks.position() - 1] == QLatin1Char(' '),
                 qPrintable(command.left(breaks.position()) + QStringLiteral("|")));

    // Run as it stands, it stores a key where the app finds it.
    SecretServiceSession session;
    QVERIFY2(session.startKeyring(), qPrintable(session.errors()));
    QVERIFY2(session.runInShell(command, "from-the-command"), qPrintable(session.errors()));
    QProcessEnvironment environment = session.environment();
    // With both variables gone, the key can reach the probe only through the keyring that the
    // command wrote to.
    environment.remove(QStringLiteral("NORTAVEL_ENDPOINT_URL"));
    environment.remove(QStringLiteral("NORTAVEL_API_KEY"));
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(NORTAVEL_SETTINGS_PROBE), {});
    QVERIFY(probe.waitForFinished(30000));
    // The newline in front works because the endpoint's line is printed first; it also makes sure
    // that the match starts at the beginning of a line.
    QVERIFY(probe.readAllStandardOutput().contains("\napiKey=from-the-command\n"));
}

void SettingsTest::refusesFilesThatMayNotBeRead_data() {
    QTest::addColumn<QByteArray>("content"); // null: a FIFO
    QTest::addColumn<QString>("failure");    // empty: read

    const QByteArray line = "; a comment line of the settings file, long enough to fill it up\n";
    QByteArray full = "[General]\nendpointUrl=https://full.example/\n";
    // Whole comment lines are added while they fit, and semicolons, again a comment, fill the
    // rest. With the limit of 64 KiB, 65536 bytes, that is 44 bytes of settings, 1007 lines of 65
    // bytes and 37 semicolons.
    while (full.size() + line.size() <= maxSettingsFileBytes)
        full += line;
    full += QByteArray(maxSettingsFileBytes - full.size(), ';');
    QTest::newRow("exactly the limit: read") << full << QString();
    QTest::newRow("one byte more") << full + ';' << QStringLiteral("is larger than 64 KiB");
    // An ordinary open of a FIFO for reading waits until somebody opens it for writing. Nobody
    // does here, so a reader that did not look at the file's type would hang.
    QTest::newRow("a FIFO, which nobody writes")
        << QByteArray() << QStringLiteral("is not a regular file");
}

void SettingsTest::refusesFilesThatMayNotBeRead() {
    QFETCH(QByteArray, content);
    QFETCH(QString, failure);
    QTemporaryDir configHome;
    QVERIFY(configHome.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
    // Leaves the file as the source of the address, so that it really has to be read.
    qunsetenv("NORTAVEL_ENDPOINT_URL");
    const QString path = configFilePath();
    if (content.isNull()) {
        QDir().mkpath(QFileInfo(path).path());
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
        // Guards the table: a row must be exactly at the limit or one byte past it, or it would no
        // longer test the boundary.
        QCOMPARE(content.size(), maxSettingsFileBytes + (failure.isEmpty() ? 0 : 1));
        QVERIFY(writeFile(path, content, ownerOnly));
    }

    if (failure.isEmpty()) {
        QCOMPARE(configuredEndpointUrl()->value, QStringLiteral("https://full.example/"));
        return;
    }
    try {
        configuredEndpointUrl();
        QFAIL("the file was read");
    } catch (const SettingsFileError& error) {
        const QString message = QString::fromUtf8(error.what());
        // The two-argument form of arg() fills in both places at once, so a percent sign in the
        // path cannot be taken for a marker.
        QVERIFY2(message == QStringLiteral("The settings file %1 %2").arg(path, failure),
                 qPrintable(message));
    }
}

QTEST_GUILESS_MAIN(SettingsTest)
#include "tst_settings.moc"
