#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

// What the command line asks of the app, read before the application object exists, so that
// --help and --version need no window system. Qt's own options (-platform, -style, …) are passed
// over: QApplication takes them itself.
struct CommandLine {
    enum class Action { Run, ShowHelp, ShowVersion, Refuse };
    Action action = Action::Run;
    // The value of the last -platform option, empty without one.
    QString platform;
    // What is wrong with the arguments, for Refuse.
    QString problem;
};

// Reads the arguments that follow the program's name.
CommandLine readCommandLine(const QStringList& arguments);

QString usageText();
QString versionText();

// Why the window cannot open, when no display is named and the platform plugin (from -platform,
// else QT_QPA_PLATFORM) needs one; nothing when it can.
std::optional<QString> missingGraphicalSession(const QString& platformOption,
                                               const QProcessEnvironment& environment);

// Answers the command line as main must: prints the help, the version or the problem and gives
// the exit code, or gives nothing when the app should start.
std::optional<int> answerCommandLine(int argc, char** argv);
