/*
 * Turns argv into an exit code or leave to start. answerCommandLine has readCommandLine sort the
 * arguments into help, version, refusal or run, with findQtOption recognising those that belong to
 * Qt. Only for a run does the -platform value go on to missingGraphicalSession, which can still
 * stop the start. Results travel by value, so no state is kept between calls. Help and version
 * exit with 0, a missing display with 1 and a refusal with 2.
 */
#include "app/command_line.h"

#include <QStringView>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

struct QtOption {
    QLatin1String name;
    bool takesValue;
    // Also written as -name=value.
    bool joinedValue = false;
};

// The options that QApplication takes out of the arguments in Qt 6.4, with one dash or two; the
// X11 ones (-display, -geometry, …) only on xcb, where they matter.
const QtOption qtOptions[] = {
    {QLatin1String("-platform"), true},
    {QLatin1String("-platformpluginpath"), true},
    {QLatin1String("-platformtheme"), true},
    {QLatin1String("-plugin"), true},
    {QLatin1String("-qmljsdebugger"), true, true},
    {QLatin1String("-qwindowgeometry"), true},
    {QLatin1String("-qwindowicon"), true},
    {QLatin1String("-qwindowtitle"), true},
    {QLatin1String("-reverse"), false},
    {QLatin1String("-session"), true},
    {QLatin1String("-style"), true, true},
    {QLatin1String("-stylesheet"), true, true},
    {QLatin1String("-testability"), false},
    {QLatin1String("-widgetcount"), false},
    {QLatin1String("-display"), true},
    {QLatin1String("-geometry"), true},
    {QLatin1String("-icon"), true},
    {QLatin1String("-name"), true},
    {QLatin1String("-title"), true},
    {QLatin1String("-visual"), true},
    {QLatin1String("-dograb"), false},
    {QLatin1String("-nograb"), false},
};

// The plugins that draw without a display server: into memory, a VNC client or the console.
const QLatin1String displaylessPlatforms[] = {
    QLatin1String("offscreen"),    QLatin1String("minimal"), QLatin1String("vnc"),
    QLatin1String("linuxfb"),      QLatin1String("eglfs"),   QLatin1String("minimalegl"),
    QLatin1String("vkkhrdisplay"),
};

// Gives the matching entry of the static table, or null. `joined` is written only on a match, so
// the caller must initialise it; true means the value is inside this same argument, as in
// "--style=fusion".
const QtOption* findQtOption(QStringView argument, bool* joined) {
    // Qt reads "--style" as "-style".
    const QStringView name = argument.startsWith(u"--") ? argument.sliced(1) : argument;
    for (const QtOption& option : qtOptions) {
        if (name == option.name) {
            *joined = false;
            return &option;
        }
        // The "=" must follow the name directly: "-stylesheet=a.qss" also starts with "-style",
        // but "sheet=a.qss" is left over, so the search goes on to the entry for -stylesheet.
        if (option.joinedValue && name.startsWith(option.name) &&
            name.sliced(option.name.size()).startsWith(u'=')) {
            *joined = true;
            return &option;
        }
    }
    return nullptr;
}

CommandLine refuse(const QString& problem) {
    CommandLine line;
    line.action = CommandLine::Action::Refuse;
    line.problem = problem;
    return line;
}

} // namespace

// A bad argument ends the reading at once, so "--help --bogus" is refused rather than answered
// with the help. Help and version are only noted on the way and settled after the loop, where help
// wins whatever their order.
CommandLine readCommandLine(const QStringList& arguments) {
    CommandLine line;
    bool help = false;
    bool version = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
            help = true;
            continue;
        }
        if (argument == QLatin1String("-v") || argument == QLatin1String("--version")) {
            version = true;
            continue;
        }
        bool joined = false;
        const QtOption* option =
            argument.startsWith(u'-') ? findQtOption(argument, &joined) : nullptr;
        if (!option) {
            return refuse(argument.startsWith(u'-')
                              ? QStringLiteral("unknown option %1").arg(argument)
                              : QStringLiteral("unexpected argument %1").arg(argument));
        }
        if (!option->takesValue || joined)
            continue;
        // Steps onto the value, which is then never read as an option itself: "-title --help" asks
        // for no help. An option that comes last has no value to step onto and is refused.
        if (++i == arguments.size())
            return refuse(QStringLiteral("%1 needs a value").arg(argument));
        // Compares the table's name, not the argument as typed, so that "--platform" counts too.
        if (option->name == QLatin1String("-platform"))
            line.platform = arguments[i];
    }
    if (help)
        line.action = CommandLine::Action::ShowHelp;
    else if (version)
        line.action = CommandLine::Action::ShowVersion;
    return line;
}

QString usageText() {
    return QStringLiteral(R"(Usage: nortavel [options]

Opens a window in which to describe a countdown (a name, a date, a time of day and a message)
and have a countdown web service generate its page.

Options:
  -h, --help     show this help and exit
  -v, --version  show the version and exit

Qt's own options, such as -platform and -style, are accepted too. The settings and the
environment variables that name the service are described in nortavel(1).
)");
}

QString versionText() {
    // The literals are joined at compile time, so NORTAVEL_VERSION has to be a string literal.
    return QStringLiteral("nortavel " NORTAVEL_VERSION "\n");
}

std::optional<QString> missingGraphicalSession(const QString& platformOption,
                                               const QProcessEnvironment& environment) {
    // A variable that is set but empty counts as unset.
    if (!environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty() ||
        !environment.value(QStringLiteral("DISPLAY")).isEmpty())
        return std::nullopt;
    // Either names plugins to try in turn ("wayland;xcb"), each with its options after a colon.
    const QString platforms = platformOption.isEmpty()
                                  ? environment.value(QStringLiteral("QT_QPA_PLATFORM"))
                                  : platformOption;
    // One displayless plugin anywhere in the list is enough: "wayland;offscreen" passes. An empty
    // list splits into one empty name, which matches nothing, so the message is returned.
    for (const QString& platform : platforms.split(u';')) {
        // "vnc:size=800x600" is looked up as "vnc".
        const QString name = platform.section(u':', 0, 0).trimmed();
        if (std::find(std::begin(displaylessPlatforms), std::end(displaylessPlatforms), name) !=
            std::end(displaylessPlatforms))
            return std::nullopt;
    }
    return QStringLiteral(
        "Nortavel needs a graphical session: neither WAYLAND_DISPLAY nor DISPLAY is set");
}

std::optional<int> answerCommandLine(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const CommandLine line = readCommandLine(arguments);
    switch (line.action) {
    case CommandLine::Action::ShowHelp:
        std::fputs(qPrintable(usageText()), stdout);
        return 0;
    case CommandLine::Action::ShowVersion:
        std::fputs(qPrintable(versionText()), stdout);
        return 0;
    case CommandLine::Action::Refuse:
        std::fprintf(stderr, "nortavel: %s\nTry nortavel --help\n", qPrintable(line.problem));
        return 2;
    case CommandLine::Action::Run:
        break;
    }
    if (const std::optional<QString> problem =
            missingGraphicalSession(line.platform, QProcessEnvironment::systemEnvironment())) {
        std::fprintf(stderr, "%s\n", qPrintable(*problem));
        return 1;
    }
    return std::nullopt;
}
