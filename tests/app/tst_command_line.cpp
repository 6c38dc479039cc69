/*
 * Tests the command line from the inside out: first the parsing function, then the check for a
 * usable session, then the built executable in a process of its own. The first three tests are
 * table-driven: Qt Test calls the _data slot once, then the slot of the same name for each row.
 * The process tests start from one helper that strips the display variables, so the tester's own
 * desktop does not decide the outcome. The test program itself runs without a GUI application
 * object and so needs no display either.
 */
#include "app/command_line.h"
#include "free_port.h"

#include <QProcess>
#include <QTcpSocket>
#include <QTest>

// The arguments and the session nortavel starts in: what it reads itself, and the real program's
// answers, each before any window system is touched.
class CommandLineTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readsItsOwnOptionsAndPassesOverQtOnes_data();
    void readsItsOwnOptionsAndPassesOverQtOnes();
    void needsADisplayUnlessThePlatformDrawsWithoutOne_data();
    void needsADisplayUnlessThePlatformDrawsWithoutOne();
    void programAnswersWithoutOpeningAWindow_data();
    void programAnswersWithoutOpeningAWindow();
    void programOpensItsWindowWithoutADisplayOnVnc();
};

namespace {

// Expected both from the function that checks the session and, with a newline added, on the
// program's standard error, so the two tests hold the wording together.
const QString noSession = QStringLiteral(
    "Nortavel needs a graphical session: neither WAYLAND_DISPLAY nor DISPLAY is set");

// The test's environment without a display, and with the platform given (none when empty).
QProcessEnvironment sessionWithoutDisplay(const QString& platform) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // An inherited value such as offscreen would count as a platform that needs no display, and
    // the rows that expect a refusal would fail.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (!platform.isEmpty())
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    return environment;
}

// True once a VNC server on the port sends its greeting.
bool vncGreets(int port) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    // A refused connection is an ordinary answer while the program is still starting; the caller
    // polls again with a new socket.
    if (!socket.waitForConnected(1000))
        return false;
    // TCP may deliver the greeting in pieces, so this gathers four bytes. It gives up once a
    // second passes without new data or the peer closes, and the comparison below then fails on
    // the short read.
    while (socket.bytesAvailable() < 4 && socket.waitForReadyRead(1000)) {
    }
    return socket.read(4) == "RFB ";
}

} // namespace

void CommandLineTest::readsItsOwnOptionsAndPassesOverQtOnes_data() {
    using Action = CommandLine::Action;
    // QFETCH looks columns up by name and type at run time, so a change here must be made in the
    // test slot too; the compiler does not notice a mismatch.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("problem");
    QTest::newRow("none") << QStringList{} << Action::Run << QString() << QString();
    QTest::newRow("--help") << QStringList{"--help"} << Action::ShowHelp << QString() << QString();
    QTest::newRow("-h") << QStringList{"-h"} << Action::ShowHelp << QString() << QString();
    QTest::newRow("--version") << QStringList{"--version"} << Action::ShowVersion << QString()
                               << QString();
    QTest::newRow("-v") << QStringList{"-v"} << Action::ShowVersion << QString() << QString();
    QTest::newRow("help wins over version")
        << QStringList{"--version", "--help"} << Action::ShowHelp << QString() << QString();
    // An option that takes a value swallows the next argument even if it begins with a dash:
    // --help is the style here and -x the window title. Read as options of their own, they would
    // give ShowHelp or a refusal instead of Run.
    QTest::newRow("Qt's options with their values")
        << QStringList{"-style", "--help", "-reverse", "--qwindowtitle", "-x", "-display", ":1"}
        << Action::Run << QString() << QString();
    QTest::newRow("Qt's options written with =")
        << QStringList{"-style=fusion", "--stylesheet=a.qss", "-qmljsdebugger=port:1"}
        << Action::Run << QString() << QString();
    // The later value replaces xcb and is kept whole, with what follows its colon. Reading goes on
    // after it, so -v still sets the action.
    QTest::newRow("the last -platform counts")
        << QStringList{"-platform", "xcb", "--platform", "offscreen:size=10x10", "-v"}
        << Action::ShowVersion << QString("offscreen:size=10x10") << QString();
    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << Action::Refuse << QString()
                                    << QString("unknown option --frobnicate");
    // The refusal replaces the ShowHelp already found, so parsing cannot stop at the first option
    // that settles an action.
    QTest::newRow("a bad argument beside --help still counts")
        << QStringList{"--help", "--verbose"} << Action::Refuse << QString()
        << QString("unknown option --verbose");
    QTest::newRow("a file name") << QStringList{"countdown.txt"} << Action::Refuse << QString()
                                 << QString("unexpected argument countdown.txt");
    QTest::newRow("-platform= is not Qt's")
        << QStringList{"-platform=offscreen"} << Action::Refuse << QString()
        << QString("unknown option -platform=offscreen");
    // The list ends right after the option, so there is nothing to take as its value.
    QTest::newRow("Qt's option without its value")
        << QStringList{"-platform"} << Action::Refuse << QString()
        << QString("-platform needs a value");
}

void CommandLineTest::readsItsOwnOptionsAndPassesOverQtOnes() {
    QFETCH(QStringList, arguments);
    QFETCH(CommandLine::Action, action);
    QFETCH(QString, platform);
    QFETCH(QString, problem);
    // The list holds the arguments alone, without the program's name: an empty one means a plain
    // start.
    const CommandLine line = readCommandLine(arguments);
    QCOMPARE(line.action, action);
    QCOMPARE(line.platform, platform);
    QCOMPARE(line.problem, problem);
}

void CommandLineTest::needsADisplayUnlessThePlatformDrawsWithoutOne_data() {
    QTest::addColumn<QString>("platformOption");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<bool>("refused");
    QTest::newRow("nothing set") << QString() << QStringList{} << true;
    QTest::newRow("X11 session") << QString() << QStringList{"DISPLAY=:0"} << false;
    QTest::newRow("Wayland session")
        << QString() << QStringList{"WAYLAND_DISPLAY=wayland-0"} << false;
    // A variable that is set but empty counts as not set.
    QTest::newRow("empty variables")
        << QString() << QStringList{"DISPLAY=", "WAYLAND_DISPLAY="} << true;
    QTest::newRow("xcb named, no display")
        << QString() << QStringList{"QT_QPA_PLATFORM=xcb"} << true;
    // The platform's name ends at the colon; the options after it do not affect the decision.
    QTest::newRow("offscreen with options")
        << QString() << QStringList{"QT_QPA_PLATFORM=offscreen:configfile=/tmp/s.json"} << false;
    QTest::newRow("vnc") << QString() << QStringList{"QT_QPA_PLATFORM=vnc:port=0"} << false;
    // Qt tries the platforms of such a list in turn, so one entry that needs no display is enough
    // to let the program start.
    QTest::newRow("a list that ends in one needing none")
        << QString() << QStringList{"QT_QPA_PLATFORM=wayland;xcb;offscreen"} << false;
    // This row and the next set option and variable against each other in both directions, so
    // neither passes if the variable is read first.
    QTest::newRow("-platform wins over the variable")
        << QString("xcb") << QStringList{"QT_QPA_PLATFORM=offscreen"} << true;
    QTest::newRow("-platform vnc") << QString("vnc") << QStringList{"QT_QPA_PLATFORM=xcb"} << false;
}

void CommandLineTest::needsADisplayUnlessThePlatformDrawsWithoutOne() {
    QFETCH(QString, platformOption);
    QFETCH(QStringList, environment);
    QFETCH(bool, refused);
    // Starts out empty rather than as a copy of the system's, so each row sees just the variables
    // it names.
    QProcessEnvironment variables;
    // Splits at the first equals sign only: QT_QPA_PLATFORM=vnc:port=0 gives the name
    // QT_QPA_PLATFORM and the value vnc:port=0.
    for (const QString& variable : environment)
        variables.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
    const std::optional<QString> problem = missingGraphicalSession(platformOption, variables);
    QCOMPARE(problem.has_value(), refused);
    // A mismatch has already ended the test above, so the optional holds a value whenever this
    // branch is taken.
    if (refused)
        QCOMPARE(*problem, noSession);
}

void CommandLineTest::programAnswersWithoutOpeningAWindow_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("withBrokenDisplay");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("errors");
    // A display that cannot be reached: opening a window there would abort the program.
    QTest::newRow("--help") << QStringList{"--help"} << true << 0 << usageText() << QString();
    QTest::newRow("--version after a Qt option")
        << QStringList{"-style", "fusion", "--version"} << true << 0
        << QString("nortavel " NORTAVEL_VERSION "\n") << QString();
    QTest::newRow("bad argument")
        << QStringList{"--frobnicate"} << true << 2 << QString()
        << QString("nortavel: unknown option --frobnicate\nTry nortavel --help\n");
    // The argument is judged before the session: with both at fault the exit code is 2, not the 1
    // of a missing display.
    QTest::newRow("bad argument, no display")
        << QStringList{"now"} << false << 2 << QString()
        << QString("nortavel: unexpected argument now\nTry nortavel --help\n");
    QTest::newRow("no display") << QStringList{} << false << 1 << QString() << noSession + '\n';
    QTest::newRow("no display for -platform xcb")
        << QStringList{"-platform", "xcb"} << false << 1 << QString() << noSession + '\n';
}

void CommandLineTest::programAnswersWithoutOpeningAWindow() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, withBrokenDisplay);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, errors);
    QProcessEnvironment environment = sessionWithoutDisplay(QString());
    if (withBrokenDisplay) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral("unix:/nonexistent/x11"));
    }
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(NORTAVEL_EXECUTABLE), arguments);
    // Also false if the program could not be started, or if it still runs after 30 seconds, as it
    // would with a window open.
    QVERIFY(program.waitForFinished(30000));
    const QString printed = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString complained = QString::fromLocal8Bit(program.readAllStandardError());
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == exitCode, qPrintable(complained));
    QCOMPARE(printed, output);
    // The whole of standard error must match, so even a stray toolkit warning fails the row.
    QCOMPARE(complained, errors);
}

void CommandLineTest::programOpensItsWindowWithoutADisplayOnVnc() {
    const int port = freePort();
    // Zero stands for no port found.
    QVERIFY(port != 0);
    QProcess program;
    program.setProcessEnvironment(sessionWithoutDisplay(QString()));
    program.start(
        QStringLiteral(NORTAVEL_EXECUTABLE),
        {QStringLiteral("-platform"), QStringLiteral("vnc:size=480x640:port=%1").arg(port)});
    QVERIFY(program.waitForStarted());
    // Stops waiting as soon as the program ends, so a failed start is reported at once and not
    // after the full minute. The next line tells the two outcomes apart.
    QTRY_VERIFY_WITH_TIMEOUT(program.state() != QProcess::Running || vncGreets(port), 60000);
    QVERIFY2(program.state() == QProcess::Running, program.readAllStandardError());
    // Sends SIGTERM, which the program must turn into an orderly end: death by the signal itself
    // would show as a crash exit below.
    program.terminate();
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    const QByteArray errors = program.readAllStandardError();
    QVERIFY2(program.exitCode() == 0, errors);
    QVERIFY2(!errors.contains("graphical session"), errors);
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_command_line.moc"
