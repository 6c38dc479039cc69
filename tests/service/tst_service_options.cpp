/*
 * Checks how the service turns its command line and environment into ServiceOptions, and how it
 * loads and compares its API key. Nothing is started: parse() and parseWith() hand the parser a
 * list of arguments and a stand-alone lookup for variables, so the variables of the machine do not
 * reach it that way. fields() flattens the result into text by field name, which lets one table,
 * fieldCases, drive the tests of the options as arguments and as variables, and lets these show
 * that no other field moved. Further tests hold the help text and that table against
 * serviceOptionTable(), so an option added to one place only fails here.
 */
#include "config/api_key.h"
#include "config/service_options.h"
#include "core/keys_match.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sched.h>

namespace {

// A null portVariable: NORTAVEL_SERVICE_PORT is not set.
service::ServiceOptions parse(const QStringList& arguments,
                              const QByteArray& portVariable = QByteArray()) {
    // The parser takes views, so the strings need an owner that lasts through the call. The views
    // are made only once the vector is full: while it grows its strings may move, and a view of a
    // short string would then point at freed memory.
    std::vector<std::string> strings;
    for (const QString& argument : arguments) {
        strings.push_back(argument.toStdString());
    }
    return service::parseServiceOptions(
        std::vector<std::string_view>(strings.begin(), strings.end()),
        [&portVariable](const std::string& name) -> const char* {
            // Null and empty are different cases here. QByteArray() gives a null pointer, a
            // variable that is not set; QByteArray("") gives an empty string, a variable set to
            // nothing. Any other name reads as not set.
            return name == "NORTAVEL_SERVICE_PORT" && !portVariable.isNull()
                       ? portVariable.constData()
                       : nullptr;
        });
}

// With these variables set, and no others.
service::ServiceOptions parseWith(const QStringList& arguments,
                                  const QMap<QString, QByteArray>& variables) {
    std::vector<std::string> strings;
    for (const QString& argument : arguments) {
        strings.push_back(argument.toStdString());
    }
    return service::parseServiceOptions(
        std::vector<std::string_view>(strings.begin(), strings.end()),
        [&variables](const std::string& name) -> const char* {
            // The pointer returned goes into the map's own value, and the map lives until the
            // parser has returned. A copy made inside the lambda would be gone before the parser
            // could read it.
            const auto found = variables.find(QString::fromStdString(name));
            return found == variables.end() ? nullptr : found->constData();
        });
}

// Every field an option can set, as text, so that a row setting the wrong one shows.
QMap<QString, QString> fields(const service::ServiceOptions& options) {
    const auto text = [](const std::string& value) { return QString::fromStdString(value); };
    // An option that was not given reads "none", which tells it from one given with an empty path.
    const auto file = [](const std::optional<std::filesystem::path>& path) {
        return path ? QString::fromStdString(path->string()) : QString("none");
    };
    // The unit is part of the text: a timeout of 600 seconds must come out as "600000 ms", so a
    // value stored without conversion, "600 ms", would show.
    const auto milliseconds = [](std::chrono::milliseconds duration) {
        return QString::number(duration.count()) + " ms";
    };
    QStringList proxies;
    for (const std::string& proxy : options.server.trustedProxies) {
        proxies.append(QString::fromStdString(proxy));
    }
    // The keys are the names that fieldCases uses in its field column. A field that is not listed
    // here is not compared by the tests built on this map, so a new option needs an entry here and
    // a row there.
    return {
        {"listenAddress", text(options.listenAddress)},
        {"port", QString::number(options.port)},
        {"databasePath", text(options.databasePath.string())},
        {"inMemory", QVariant(options.inMemory).toString()},
        {"databaseFile", file(options.databaseFile)},
        {"keyFile", file(options.keyFile)},
        {"server.apiKey", text(options.server.apiKey)},
        {"server.keyCacheSeconds", QString::number(options.server.keyCacheSeconds)},
        {"server.keyRatePerMinute", QString::number(options.server.keyRatePerMinute)},
        {"server.publicUrl", text(options.server.publicUrl)},
        {"server.maxBodyBytes", QString::number(options.server.maxBodyBytes)},
        {"server.threads", QString::number(options.server.threads)},
        {"server.timeZone",
         options.server.timeZone ? text(options.server.timeZone->name()) : QString()},
        {"server.maxConnections", QString::number(options.server.maxConnections)},
        {"server.maxConnectionsPerAddress",
         QString::number(options.server.maxConnectionsPerAddress)},
        {"server.trustedProxies", proxies.join(' ')},
        {"server.requestTimeoutSeconds", QString::number(options.server.requestTimeoutSeconds)},
        {"server.idleExitSeconds", QString::number(options.server.idleExitSeconds)},
        {"server.stopDelaySeconds", QString::number(options.server.stopDelaySeconds)},
        {"server.stopTimeoutSeconds", QString::number(options.server.stopTimeoutSeconds)},
        {"metrics", QString::fromStdString(options.metricsAddress) + " " +
                        QString::number(options.metricsPort)},
        {"server.accessLogFormat",
         options.server.accessLogFormat == service::AccessLogFormat::json ? "json" : "text"},
        {"expiry.keepPassed", options.expiry.keepPassed
                                  ? QString::number(options.expiry.keepPassed->count())
                                  : QString()},
        {"expiry.keepRemoved", QString::number(options.expiry.keepRemoved.count())},
        {"storeTimeouts.call", milliseconds(options.storeTimeouts.call)},
        {"storeTimeouts.connect", milliseconds(options.storeTimeouts.connect)},
        {"accessLog", text(options.accessLog)},
        {"userPortToSet", QString::number(options.userPortToSet)},
        {"showHelp", QVariant(options.showHelp).toString()},
        {"showVersion", QVariant(options.showVersion).toString()},
    };
}

// One option with a value, and the text that fields() must then give for one field. The same row
// is used twice: the value is passed once as an argument and once through the option's variable.
struct FieldCase {
    const char* option;
    const char* value; // null: a flag
    const char* field;
    const char* expected;
};

// At least one per name in the table; numbers at the end of their range that is not the default.
const FieldCase fieldCases[] = {
    {"--listen", "::1", "listenAddress", "::1"},
    {"--port", "65535", "port", "65535"},
    {"--database", "/var/lib/c.db", "databasePath", "/var/lib/c.db"},
    {"--database", "postgresql://u@db/countdowns", "databasePath", "postgresql://u@db/countdowns"},
    {"--database-file", "/etc/nortavel/database", "databaseFile", "/etc/nortavel/database"},
    {"--database-timeout", "600", "storeTimeouts.call", "600000 ms"},
    {"--database-connect-timeout", "1", "storeTimeouts.connect", "1000 ms"},
    {"--in-memory", nullptr, "inMemory", "true"},
    {"--key-file", "/run/key", "keyFile", "/run/key"},
    {"--key-cache-seconds", "3600", "server.keyCacheSeconds", "3600"},
    {"--key-rate", "1", "server.keyRatePerMinute", "1"},
    {"--public-url", "https://c.example/", "server.publicUrl", "https://c.example"},
    {"--threads", "1024", "server.threads", "1024"},
    {"--time-zone", "America/Sao_Paulo", "server.timeZone", "America/Sao_Paulo"},
    {"--max-connections", "1000000", "server.maxConnections", "1000000"},
    {"--max-connections-per-address", "1", "server.maxConnectionsPerAddress", "1"},
    {"--trusted-proxy", "10.0.0.1", "server.trustedProxies", "10.0.0.1"},
    {"--keep-days", "0", "expiry.keepPassed", "0"},
    {"--keep-removed-days", "36500", "expiry.keepRemoved", "36500"},
    {"--access-log", "off", "accessLog", "off"},
    {"--log-format", "json", "server.accessLogFormat", "json"},
    {"--metrics-listen", "[::1]:9464", "metrics", "::1 9464"},
    {"--request-timeout", "3600", "server.requestTimeoutSeconds", "3600"},
    {"--idle-exit", "86400", "server.idleExitSeconds", "86400"},
    {"--stop-delay", "3600", "server.stopDelaySeconds", "3600"},
    {"--stop-timeout", "1", "server.stopTimeoutSeconds", "1"},
    {"--set-user-port", "1", "userPortToSet", "1"},
    {"-h", nullptr, "showHelp", "true"},
    {"--help", nullptr, "showHelp", "true"},
    {"--version", nullptr, "showVersion", "true"},
};

// Every spelling counts as a name of its own, so an option with a short and a long form adds two
// entries, in the order of the table. The length is passed along because a string_view need not
// end in a null character.
QStringList tableNames() {
    QStringList names;
    for (const service::ServiceOption& option : service::serviceOptionTable()) {
        for (const std::string_view name : option.names) {
            names.append(QString::fromUtf8(name.data(), qsizetype(name.size())));
        }
    }
    return names;
}

// The lines between "Options:" and the blank line after them.
QStringList helpOptionLines() {
    const QStringList lines = QString::fromStdString(service::serviceUsageText()).split('\n');
    const qsizetype first = lines.indexOf("Options:") + 1;
    const qsizetype end = lines.indexOf(QString(), first);
    return first > 0 && end > first ? lines.mid(first, end - first) : QStringList();
}

} // namespace

// Qt Test calls each slot once for every row that the slot of the same name ending in _data has
// added, and QFETCH and QTEST look the columns up by name. The type of a column must be the one it
// was added with, which is why many values are converted to QString first.
class ServiceOptionsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsOptions_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("portVariable"); // null: not set
        QTest::addColumn<QString>("listen");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("database");
        QTest::addColumn<bool>("inMemory");
        QTest::addColumn<QString>("keyFile");
        QTest::addColumn<QString>("publicUrl");
        QTest::addColumn<int>("threads");

        // The members start out as the service's defaults, so a row names only what its arguments
        // change, and a changed default is corrected in one place.
        struct Expected {
            QString listen = "127.0.0.1";
            int port = 61987;
            QString database{};
            bool inMemory = false;
            QString keyFile{};
            QString publicUrl{};
            int threads = QThread::idealThreadCount(); // the processors it may run on
        };
        const auto row = [](const char* name, const QStringList& arguments,
                            const QByteArray& portVariable, const Expected& expected) {
            QTest::newRow(name) << arguments << portVariable << expected.listen << expected.port
                                << expected.database << expected.inMemory << expected.keyFile
                                << expected.publicUrl << expected.threads;
        };

        row("defaults: loopback, the fixed port, the default database", {}, {}, {});
        row("every option",
            {"--listen", "::1", "--port", "9000", "--database", "/tmp/c.db", "--key-file",
             "/run/key", "--public-url", "https://c.example", "--threads", "8"},
            {},
            {.listen = "::1",
             .port = 9000,
             .database = "/tmp/c.db",
             .keyFile = "/run/key",
             .publicUrl = "https://c.example",
             .threads = 8});
        row("in memory only when asked", {"--in-memory"}, {}, {.inMemory = true});
        row("port from the variable", {}, "62000", {.port = 62000});
        // The empty literal is a variable that is set but holds nothing, while {} in the other
        // rows is one that is not set. Both must lead to the fixed port.
        row("empty variable: the fixed port", {}, "", {});
        row("--port wins over the variable", {"--port", "9000"}, "62000", {.port = 9000});
        row("port 0 asks for a free port", {"--port", "0"}, {}, {.port = 0});
        row("public URL loses its trailing slashes", {"--public-url", "http://h:1//"}, {},
            {.publicUrl = "http://h:1"});
        // Accepted because a public URL is given; the same address without one is among the rows
        // of refusesBadOptions.
        row("every address with a public URL",
            {"--listen", "0.0.0.0", "--public-url", "https://c.example"}, {},
            {.listen = "0.0.0.0", .publicUrl = "https://c.example"});
    }

    void readsOptions() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, portVariable);

        const service::ServiceOptions options = parse(arguments, portVariable);
        QTEST(QString::fromStdString(options.listenAddress), "listen");
        QTEST(options.port, "port");
        QTEST(QString::fromStdString(options.databasePath.string()), "database");
        QTEST(options.inMemory, "inMemory");
        // No key file and an empty path look the same here. The rows of fieldCases tell them
        // apart, as fields() writes "none" for the first.
        QTEST(options.keyFile ? QString::fromStdString(options.keyFile->string()) : QString(),
              "keyFile");
        QTEST(QString::fromStdString(options.server.publicUrl), "publicUrl");
        QTEST(options.server.threads, "threads");
        QVERIFY(!options.showHelp);
    }

    // One event loop per processor the service may run on: run on one, it takes one; on two, two.
    void takesOneThreadPerProcessorItMayRunOn() {
        // The help wraps its lines, so they are joined and runs of blanks reduced to one before
        // the search; otherwise the sentence would be found or not depending on where it breaks.
        // The number in it comes from the machine at hand.
        QVERIFY2(helpOptionLines().join(' ').simplified().contains(
                     QString("--threads N event-loop threads, each serving many connections "
                             "(default %1, one per processor it may run on; with PostgreSQL "
                             "at least 64, since a page read waits there for the database)")
                         .arg(QThread::idealThreadCount())),
                 qPrintable(helpOptionLines().join('\n')));
        cpu_set_t before;
        QCOMPARE(sched_getaffinity(0, sizeof before, &before), 0);
        QList<int> processors;
        // The numbers of the allowed processors need not start at 0 or follow each other. In a
        // container allowed 2 and 5, asking for processor 0 could fail, so the sets below are
        // drawn from this list.
        for (int processor = 0; processor < CPU_SETSIZE; ++processor) {
            if (CPU_ISSET(processor, &before)) {
                processors.append(processor);
            }
        }
        // A failed QCOMPARE returns from the function at once, so the old set is put back by a
        // guard. Without it the later tests, which compare with the number of processors, would
        // run on the narrowed set.
        const auto restore =
            qScopeGuard([&before] { sched_setaffinity(0, sizeof before, &before); });
        // On a machine with a single processor both rounds use one, since min(2, 1) is 1;
        // processors[1] is then never read.
        for (const qsizetype count : {qsizetype(1), std::min<qsizetype>(2, processors.size())}) {
            cpu_set_t chosen;
            CPU_ZERO(&chosen);
            for (qsizetype i = 0; i < count; ++i) {
                CPU_SET(processors[i], &chosen);
            }
            // The set is narrowed before parse() is called, because the default is worked out from
            // the processors allowed at that moment.
            QCOMPARE(sched_setaffinity(0, sizeof chosen, &chosen), 0);
            QCOMPARE(parse({}).server.threads, int(count));
        }
    }

    // With PostgreSQL a page read waits on its event loop, so the default keeps enough of them
    // for the probes while the database stalls; --threads is taken as given.
    void choosesThreadsForTheStore_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("database");
        QTest::addColumn<int>("threads");
        // Asked of the parser rather than written down, so that the rows hold on a machine with
        // any number of processors.
        const int processors = parse({}).server.threads;
        const QString postgres = "postgresql://nortavel@127.0.0.1/nortavel";
        QTest::newRow("SQLite") << QStringList{} << "/tmp/countdowns.db" << processors;
        // The larger of the two counts: with the minimum of 64 that the help names, 4 processors
        // give 64 threads and 96 processors give 96.
        QTest::newRow("PostgreSQL")
            << QStringList{} << postgres << std::max(processors, service::postgresMinimumThreads);
        // Far below the minimum for PostgreSQL, and still 2: the minimum raises the default, not a
        // number that was asked for.
        QTest::newRow("PostgreSQL, --threads 2") << QStringList{"--threads", "2"} << postgres << 2;
        QTest::newRow("SQLite, --threads 100")
            << QStringList{"--threads", "100"} << "/tmp/countdowns.db" << 100;
    }

    void choosesThreadsForTheStore() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, database);
        // The location is passed separately from the options, which in these rows name no database
        // themselves. The choice must therefore follow the argument and not options.databasePath.
        QTEST(service::chosenThreads(parse(arguments), database.toStdString()), "threads");
    }

    void readsConnectionLimits_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("connections");
        QTest::addColumn<int>("perAddress");
        QTest::addColumn<int>("requestTimeout");

        // The service's own constants stand here, so this row follows a changed default. The
        // default per address is also written out as 256 in laysOutHelpInColumns, which has to be
        // edited with it.
        QTest::newRow("defaults") << QStringList{} << service::defaultMaxConnections
                                  << service::defaultMaxConnectionsPerAddress
                                  << service::defaultRequestTimeoutSeconds;
        QTest::newRow("all three")
            << QStringList{"--max-connections", "100", "--max-connections-per-address", "7",
                           "--request-timeout", "3"}
            << 100 << 7 << 3;
    }

    void readsConnectionLimits() {
        QFETCH(QStringList, arguments);
        const service::ServiceOptions options = parse(arguments);
        QTEST(options.server.maxConnections, "connections");
        QTEST(options.server.maxConnectionsPerAddress, "perAddress");
        QTEST(options.server.requestTimeoutSeconds, "requestTimeout");
    }

    // A valid option ahead of --help must not keep it from being noticed.
    void asksForHelp() { QVERIFY(parse({"--port", "1", "--help"}).showHelp); }

    void helpListsExactlyTheTable() {
        QStringList listed;
        for (const QString& line : helpOptionLines()) {
            // Lines that carry on the help of the option above are indented further, so they do
            // not begin with two blanks and a dash.
            if (!line.startsWith("  -")) {
                continue;
            }
            // "-h, --help  show this text": the names are the leading words that start with
            // "-", each but the last followed by a comma.
            for (const QString& word : line.split(' ', Qt::SkipEmptyParts)) {
                if (!word.startsWith('-')) {
                    break;
                }
                // For "-h, --help  show this text" the word "-h," is listed without its comma and
                // the loop goes on; "--help" has none, so it is listed and the loop ends. Stopping
                // there keeps an option that the help mentions further on in the line from
                // counting as a name.
                listed.append(word.endsWith(',') ? word.chopped(1) : word);
                if (!word.endsWith(',')) {
                    break;
                }
            }
        }
        // The order is compared as well, so the help must follow the table row by row.
        QCOMPARE(listed, tableNames());
    }

    void laysOutHelpInColumns() {
        const QStringList lines = helpOptionLines();
        QVERIFY(!lines.isEmpty());
        for (const QString& line : lines) {
            QVERIFY2(line.size() <= 93, qPrintable(line));
            if (line.startsWith("  -")) {
                // The help at column 22, or, after names too long to leave a space before it,
                // on the next line.
                const bool helpAt22 = line.size() > 22 && line[21] == ' ' && line[22] != ' ';
                // The search starts at 2, behind the indent, so it finds only the gap between
                // names and help; none means that the names stand alone. They may do so from 22
                // characters on: names that end at 21 still leave the blank, and their help
                // belongs on the same line.
                const bool namesAlone = line.size() >= 22 && line.indexOf("  ", 2) == -1;
                QVERIFY2(helpAt22 || namesAlone, qPrintable(line));
            } else {
                QVERIFY2(line.startsWith(QString(22, ' ')) && line[22] != ' ', qPrintable(line));
            }
        }
        // indexOf compares whole lines, so this finds the names only if no help follows them. With
        // its indent the line has 33 characters, well past the column.
        const qsizetype longName = lines.indexOf("  --max-connections-per-address N");
        QVERIFY(longName >= 0);
        QCOMPARE(lines.value(longName + 1),
                 QString(22, ' ') + "the same from one client address (default 256)");
    }

    void appliesToItsField_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        for (const FieldCase& row : fieldCases) {
            QStringList arguments{row.option};
            // A flag is passed alone; an argument after it would be refused as an unknown option.
            if (row.value) {
                arguments.append(row.value);
            }
            // The value is part of the row's name, which keeps the two rows for --database apart
            // in the output.
            QTest::addRow("%s %s", row.option, row.value ? row.value : "")
                << arguments << QString(row.field) << QString(row.expected);
        }
    }

    // Every field keeps its default but the option's own.
    void appliesToItsField() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, field);
        QFETCH(QString, expected);

        // Taken from a ServiceOptions that no parser has touched, so the comparison also shows a
        // default that parsing changes by itself. For "--port 65535" only the entry "port" is
        // replaced, and each other entry must come out as it was.
        QMap<QString, QString> wanted = fields(service::ServiceOptions{});
        // The assignment below would add a misspelt field as a new entry; this names the bad row
        // instead.
        QVERIFY2(wanted.contains(field), qPrintable(field));
        wanted[field] = expected;
        const QMap<QString, QString> got = fields(parse(arguments));
        for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
            QVERIFY2(got.value(it.key()) == it.value(),
                     qPrintable(it.key() + ": " + got.value(it.key()) + ", not " + it.value()));
        }
    }

    void everyOptionHasAFieldCase() {
        QStringList covered;
        for (const FieldCase& row : fieldCases) {
            covered.append(row.option);
        }
        // --database has two rows but one name in the table. Both lists are then sorted, since the
        // order of the rows is free.
        covered.removeDuplicates();
        QStringList names = tableNames();
        covered.sort();
        names.sort();
        // Works in both directions: it fails for an option without a row and for a row whose
        // option has left the table.
        QCOMPARE(covered, names);
    }

    // "local" is the zone that TZ names where it is set, with or without its leading colon.
    void readsLocalAsTheMachinesZone_data() {
        QTest::addColumn<QByteArray>("tz");
        QTest::newRow("TZ") << QByteArray("Asia/Tokyo");
        QTest::newRow("TZ with a colon") << QByteArray(":Asia/Tokyo");
    }

    void readsLocalAsTheMachinesZone() {
        QFETCH(QByteArray, tz);
        const QByteArray before = qgetenv("TZ");
        qputenv("TZ", tz);
        // TZ belongs to the whole process, so it is changed only around this call and put back
        // before the first check, which would return early on failure.
        const auto zone = parse({"--time-zone", "local"}).server.timeZone;
        // qgetenv gives a null array for a variable that was not set. It is then removed again, as
        // setting it to an empty value would not be the state found.
        before.isNull() ? qunsetenv("TZ") : qputenv("TZ", before);
        QVERIFY(zone);
        QCOMPARE(QString::fromStdString(zone->name()), "Asia/Tokyo");
    }

    void keepsEveryTrustedProxy() {
        const service::ServiceOptions options =
            parse({"--trusted-proxy", "10.0.0.1", "--trusted-proxy", "::1"});
        // The proxies must be kept in the order given. The parentheses are for the macro, which
        // would otherwise take the comma between the braces for one between its own arguments.
        QCOMPARE(options.server.trustedProxies, (std::vector<std::string>{"10.0.0.1", "::1"}));
    }

    void refusesAMissingValue_data() {
        QTest::addColumn<QString>("option");
        for (const service::ServiceOption& option : service::serviceOptionTable()) {
            for (const std::string_view name : option.names) {
                // An option with no value name is a flag and has nothing to miss, so it gets no
                // row. The rows come from the table, which covers a new option without an edit
                // here.
                if (!option.valueName.empty()) {
                    QTest::newRow(std::string(name).c_str())
                        << QString::fromUtf8(name.data(), qsizetype(name.size()));
                }
            }
        }
    }

    void refusesAMissingValue() {
        QFETCH(QString, option);
        try {
            // The option is the last argument, so there is nothing after it to take as its value.
            // Only a UsageError is caught; an exception of another type fails the test.
            parse({option});
            QFAIL("the option was accepted without its value");
        } catch (const service::UsageError& refusal) {
            // The whole message is compared: it must repeat the spelling that was used, not
            // another name of the same option.
            QCOMPARE(QString::fromUtf8(refusal.what()), option + " needs a value");
        }
    }

    void refusesUnknownOptions_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("unknown");

        QTest::newRow("a name no row has") << QStringList{"--verbose"} << "--verbose";
        QTest::newRow("one with a number, not a request timeout")
            << QStringList{"--timeout", "5"} << "--timeout";
        QTest::newRow("a short name no row has") << QStringList{"-v"} << "-v";
        QTest::newRow("an unknown one with a value after =")
            << QStringList{"--verbosity=3"} << "--verbosity=…";
        // --list begins --listen, and the address after it would suit that option, yet names are
        // not completed.
        QTest::newRow("a prefix of a name") << QStringList{"--list", "::1"} << "--list";
        QTest::newRow("another case") << QStringList{"--Help"} << "--Help";
        // There are no positional arguments, so a bare word gets the same answer as an unknown
        // name.
        QTest::newRow("a value without its option") << QStringList{"c.db"} << "c.db";
        // The message names the argument that was not understood, not the first one on the line.
        QTest::newRow("after a known one")
            << QStringList{"--port", "9000", "--verbose"} << "--verbose";
        QTest::newRow("empty") << QStringList{""} << "";
    }

    void refusesUnknownOptions() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, unknown);
        try {
            parse(arguments);
            QFAIL("the arguments were accepted");
        } catch (const service::UsageError& refusal) {
            // Compared in full, unlike in refusesBadOptions. The text is read as UTF-8 because the
            // row with a value after "=" expects an ellipsis, which is not ASCII.
            QCOMPARE(QString::fromUtf8(refusal.what()), "unknown option \"" + unknown + "\"");
        }
    }

    void refusesBadOptions_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("portVariable"); // null: not set
        QTest::addColumn<QString>("error");
        // The variable comes last and defaults to null, so that only the rows about it have to
        // mention it.
        const auto row = [](const char* name, const QStringList& arguments, const QString& error,
                            const QByteArray& portVariable = QByteArray()) {
            QTest::newRow(name) << arguments << portVariable << error;
        };

        row("key on the command line", {"--key", "secret"}, "never taken from the command line");
        // One past the end of the range; the largest port accepted, 65535, is a row of fieldCases.
        row("port too large", {"--port", "65536"}, "from 0 to 65535");
        // Digits at the start are not enough: the whole text must be a number, or this would be
        // taken as port 80.
        row("port not a number", {"--port", "80a"}, "not \"80a\"");
        row("port variable not a number", {}, "NORTAVEL_SERVICE_PORT needs a number from 1", "x1");
        // The option accepts 0 and then asks for a free port, but the variable starts at 1.
        row("port variable 0", {}, "NORTAVEL_SERVICE_PORT needs a number from 1", "0");
        // As the app reads it, so that both take the same port or neither does.
        row("port variable with a leading zero", {}, "without a leading zero, not \"061987\"",
            "061987");
        row("port variable with a sign", {}, "NORTAVEL_SERVICE_PORT needs a number from 1", "+80");
        row("no threads", {"--threads", "0"}, "from 1 to 1024");
        row("no connections", {"--max-connections", "0"}, "--max-connections needs a number");
        row("no time for a request", {"--request-timeout", "0"}, "from 1 to 3600");
        row("threads past the range", {"--threads", "1025"},
            "--threads needs a number from 1 to 1024, not \"1025\"");
        row("connections past the range", {"--max-connections", "1000001"},
            "--max-connections needs a number from 1 to 1000000, not \"1000001\"");
        row("no connections per address", {"--max-connections-per-address", "0"},
            "--max-connections-per-address needs a number from 1 to 1000000, not \"0\"");
        row("request timeout past the range", {"--request-timeout", "3601"},
            "--request-timeout needs a number from 1 to 3600, not \"3601\"");
        row("idle exit past a day", {"--idle-exit", "86401"},
            "--idle-exit needs a number from 1 to 86400, not \"86401\"");
        row("no idle exit", {"--idle-exit", "0"}, "--idle-exit needs a number from 1 to 86400");
        row("database timeout past the range", {"--database-timeout", "601"},
            "--database-timeout needs a number from 1 to 600, not \"601\"");
        row("no time to connect", {"--database-connect-timeout", "0"},
            "--database-connect-timeout needs a number from 1 to 600, not \"0\"");
        row("stop delay past the range", {"--stop-delay", "3601"},
            "--stop-delay needs a number from 0 to 3600, not \"3601\"");
        row("no time to stop", {"--stop-timeout", "0"},
            "--stop-timeout needs a number from 1 to 3600, not \"0\"");
        row("no key cache", {"--key-cache-seconds", "0"},
            "--key-cache-seconds needs a number from 1 to 3600, not \"0\"");
        row("no countdowns a minute", {"--key-rate", "0"},
            "--key-rate needs a number from 1 to 100000000, not \"0\"");
        row("user port 0", {"--set-user-port", "0"},
            "--set-user-port needs a number from 1 to 65535, not \"0\"");
        row("user port too large", {"--set-user-port", "65536"},
            "--set-user-port needs a number from 1 to 65535, not \"65536\"");
        // A value that begins with a dash is still the value of --port, so the complaint is about
        // the range and not about an unknown option "-1".
        row("port negative", {"--port", "-1"}, "--port needs a number from 0 to 65535, not \"-1\"");
        row("trusted proxy by name", {"--trusted-proxy", "proxy.example"},
            "--trusted-proxy: not a numeric IP address: proxy.example");
        row("empty access log", {"--access-log", ""}, "--access-log needs off, stderr or a file");
        row("metrics without a port", {"--metrics-listen", "127.0.0.1"},
            "--metrics-listen needs ADDRESS:PORT, not \"127.0.0.1\"");
        row("metrics port past the range", {"--metrics-listen", "127.0.0.1:70000"},
            "--metrics-listen needs a number from 0 to 65535");
        row("unknown log format", {"--log-format", "xml"},
            "--log-format needs text or json, not \"xml\"");
        row("API key option", {"--api-key", "secret"}, "never taken from the command line");
        // With no value at all, the answer must still be the one about the command line and not
        // that a value is missing.
        row("key before its value is looked at", {"--key"}, "never taken from the command line");
        row("database and a database file", {"--database", "c.db", "--database-file", "f"},
            "exclude each other");
        row("unknown option", {"--verbose"}, "unknown option");
        // What follows "=" is never repeated: it may be a password.
        row("a value joined by =", {"--database=postgresql://u:secret@db/c"},
            "--database takes its value as the next argument, not after \"=\"");
        // Here the name stands last without "=", which is a different mistake from the row above
        // and has a message of its own.
        row("value missing", {"--database"}, "--database needs a value");
        row("in memory and a database file", {"--in-memory", "--database", "c.db"},
            "exclude each other");
        row("public URL without http", {"--public-url", "c.example"}, "http:// or https://");
        row("unknown time zone", {"--time-zone", "Mars/Olympus_Mons"},
            "--time-zone needs an IANA time zone name such as Europe/Lisbon, or local, not "
            "\"Mars/Olympus_Mons\"");
        // Both families have an address that means every one, so each needs its row. The conflict
        // is between options, and shows only when all of them are known.
        row("every IPv4 address without a public URL", {"--listen", "0.0.0.0"},
            "listening on every address needs --public-url");
        row("every IPv6 address without a public URL", {"--listen", "::"},
            "listening on every address needs --public-url");
    }

    void refusesBadOptions() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, portVariable);
        QFETCH(QString, error);
        try {
            parse(arguments, portVariable);
            QFAIL("the arguments were accepted");
        } catch (const service::UsageError& refusal) {
            // A row gives only the part of the message that matters to it, so the rest may be
            // reworded freely.
            QVERIFY2(QString::fromUtf8(refusal.what()).contains(error), refusal.what());
            // Three rows carry the word "secret" as a key or password: after --key, after
            // --api-key and inside a database location joined by "=". None may come back in the
            // message, which could end up in a log.
            QVERIFY(!QString::fromUtf8(refusal.what()).contains("secret"));
        }
    }

    // Each option from its variable sets what the option sets; --help, --version and
    // --set-user-port are commands, never read from the environment.
    void readsEachOptionFromItsVariable_data() {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected"); // empty: every field keeps its default
        for (const FieldCase& row : fieldCases) {
            // Searches all names of each option, so that the rows for -h and --help lead to the
            // same entry, and thereby to the same variable.
            const auto found = std::ranges::find_if(
                service::serviceOptionTable(), [&row](const service::ServiceOption& option) {
                    return std::ranges::find(option.names, std::string_view(row.option)) !=
                           option.names.end();
                });
            QVERIFY(found != service::serviceOptionTable().end());
            // The port counts as read whatever its fromEnvironment says, so it is named here
            // beside the flag. Without that its row would expect the default port.
            const bool read = found->fromEnvironment || QString(row.option) == "--port";
            // A flag has no value in its row, so its variable is set to "1", which turns a flag
            // on. For an option that is not read from the environment, the empty last column says
            // that even so nothing may change.
            QTest::addRow("%s", row.option)
                << QString::fromStdString(service::optionVariable(*found))
                << QByteArray(row.value ? row.value : "1") << QString(row.field)
                << (read ? QString(row.expected) : QString());
        }
    }

    void readsEachOptionFromItsVariable() {
        QFETCH(QString, variable);
        QFETCH(QByteArray, value);
        QFETCH(QString, field);
        QFETCH(QString, expected);

        QMap<QString, QString> wanted = fields(service::ServiceOptions{});
        // An empty text can serve as this mark because no row of fieldCases expects an empty
        // field.
        if (!expected.isEmpty()) {
            wanted[field] = expected;
        }
        // There are no arguments and just one variable, so whatever differs from the defaults came
        // from it.
        const QMap<QString, QString> got = fields(parseWith({}, {{variable, value}}));
        for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
            QVERIFY2(got.value(it.key()) == it.value(),
                     qPrintable(it.key() + ": " + got.value(it.key()) + ", not " + it.value()));
        }
    }

    void combinesVariablesAndArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");

        // Both values are in range and neither is likely to be mistaken for the other: 8 would
        // mean that the variable was applied last.
        QTest::newRow("the command line wins")
            << QStringList{"--threads", "16"} << "NORTAVEL_SERVICE_THREADS" << QByteArray("8")
            << "server.threads"
            << "16";
        // If the empty text were read as a number it would be refused; it has to leave the
        // default, one thread per processor.
        QTest::newRow("an empty variable is not set")
            << QStringList{} << "NORTAVEL_SERVICE_THREADS" << QByteArray("") << "server.threads"
            << QString::number(QThread::idealThreadCount());
        // 0 is a value of its own for a flag, not merely "set", so the presence of the variable
        // does not turn the flag on.
        QTest::newRow("a flag's variable at 0")
            << QStringList{} << "NORTAVEL_SERVICE_IN_MEMORY" << QByteArray("0") << "inMemory"
            << "false";
        QTest::newRow("a flag's variable at true")
            << QStringList{} << "NORTAVEL_SERVICE_IN_MEMORY" << QByteArray("true") << "inMemory"
            << "true";
        // A comma and blanks both separate, alone or together: the comma and blank between the
        // first two yield no empty entry. fields() joins the three with single blanks.
        QTest::newRow("several values of a repeatable option")
            << QStringList{} << "NORTAVEL_SERVICE_TRUSTED_PROXY"
            << QByteArray("10.0.0.5, 10.0.0.6 ::1") << "server.trustedProxies"
            << "10.0.0.5 10.0.0.6 ::1";
        // Repeating the option on the command line adds to the list, but the first use there drops
        // what the variable gave. Otherwise three proxies would be trusted here instead of one.
        QTest::newRow("the command line replaces all of them")
            << QStringList{"--trusted-proxy", "10.0.0.7"} << "NORTAVEL_SERVICE_TRUSTED_PROXY"
            << QByteArray("10.0.0.5 10.0.0.6") << "server.trustedProxies"
            << "10.0.0.7";
        // Two ways of keeping countdowns exclude each other only within one source. Here the
        // command line has decided, so the variable's path is dropped and the field stays empty,
        // with no error.
        QTest::newRow("--in-memory on the command line over the database's variable")
            << QStringList{"--in-memory"} << "NORTAVEL_SERVICE_DATABASE" << QByteArray("c.db")
            << "databasePath"
            << "";
        // The same the other way round: a flag set by its variable has to give way to a database
        // named by an argument.
        QTest::newRow("--database-file on the command line over --in-memory's variable")
            << QStringList{"--database-file", "/etc/d"} << "NORTAVEL_SERVICE_IN_MEMORY"
            << QByteArray("1") << "inMemory"
            << "false";
        // An argument replaces the variables it competes with, not the environment as a whole.
        QTest::newRow("a variable beside other options")
            << QStringList{"--threads", "16"} << "NORTAVEL_SERVICE_MAX_CONNECTIONS"
            << QByteArray("500") << "server.maxConnections"
            << "500";
    }

    void combinesVariablesAndArguments() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, variable);
        QFETCH(QByteArray, value);
        QFETCH(QString, field);
        QFETCH(QString, expected);
        // Only the named field is looked at, since in some rows the arguments change others too.
        QCOMPARE(fields(parseWith(arguments, {{variable, value}})).value(field), expected);
    }

    void refusesBadVariables_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("error");

        // The range is the one of --threads, but the message names the variable, as the user has
        // typed no option that could be looked for.
        QTest::newRow("a number out of range")
            << QStringList{} << "NORTAVEL_SERVICE_THREADS" << QByteArray("0")
            << "NORTAVEL_SERVICE_THREADS needs a number from 1 to 1024, not \"0\"";
        QTest::newRow("a flag set to something else")
            << QStringList{} << "NORTAVEL_SERVICE_IN_MEMORY" << QByteArray("maybe")
            << "NORTAVEL_SERVICE_IN_MEMORY needs 1 or 0 (it is a flag), not \"maybe\"";
        // The first value is good and only the second is not, so each one has to be checked, and
        // the message quotes the bad one alone.
        QTest::newRow("a proxy by name among the values")
            << QStringList{} << "NORTAVEL_SERVICE_TRUSTED_PROXY"
            << QByteArray("10.0.0.5 proxy.example")
            << "NORTAVEL_SERVICE_TRUSTED_PROXY: not a numeric IP address: proxy.example";
        // The rule about the public URL applies to the combined result, so an address from the
        // environment falls under it as well.
        QTest::newRow("every address without a public URL")
            << QStringList{} << "NORTAVEL_SERVICE_LISTEN" << QByteArray("0.0.0.0")
            << "listening on every address needs --public-url";
    }

    void refusesBadVariables() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, variable);
        QFETCH(QByteArray, value);
        QFETCH(QString, error);
        try {
            parseWith(arguments, {{variable, value}});
            QFAIL("the variable was accepted");
        } catch (const service::UsageError& refusal) {
            QVERIFY2(QString::fromUtf8(refusal.what()).contains(error), refusal.what());
        }
    }

    // Without the command line to decide, two variables for where countdowns are kept conflict.
    void refusesTwoVariablesForWhereCountdownsAreKept() {
        try {
            // The path is from one variable and the flag from another, each valid alone. Neither
            // source outranks the other, so the service refuses instead of picking one.
            parseWith({},
                      {{"NORTAVEL_SERVICE_DATABASE", "c.db"}, {"NORTAVEL_SERVICE_IN_MEMORY", "1"}});
            QFAIL("both were accepted");
        } catch (const service::UsageError& refusal) {
            QVERIFY2(QString::fromUtf8(refusal.what()).contains("exclude each other"),
                     refusal.what());
        }
    }

    // For the warning about a password in the database's location.
    void saysWhereTheDatabaseCameFrom() {
        // The field holds the name as the user wrote it, the option or the variable, so a message
        // can point at the right place. When both are given it names the one whose value is used,
        // as the last check shows.
        QCOMPARE(parseWith({"--database", "c.db"}, {}).databaseGivenBy, std::string("--database"));
        QCOMPARE(parseWith({}, {{"NORTAVEL_SERVICE_DATABASE", "c.db"}}).databaseGivenBy,
                 std::string("NORTAVEL_SERVICE_DATABASE"));
        QCOMPARE(parseWith({"--database", "a.db"}, {{"NORTAVEL_SERVICE_DATABASE", "c.db"}})
                     .databaseGivenBy,
                 std::string("--database"));
    }

    void loadsTheApiKey_data() {
        QTest::addColumn<QByteArray>("fileContent"); // null: no --key-file
        QTest::addColumn<QByteArray>("environment"); // null: variable not set
        QTest::addColumn<QByteArray>("key");         // empty: refused
        QTest::addColumn<QString>("error");

        QTest::newRow("from the environment")
            << QByteArray() << QByteArray("envsecret") << QByteArray("envsecret") << "";
        // Editors and echo end a file with a line break, which is not part of the key. The next
        // row does the same for the two characters of CRLF.
        QTest::newRow("from a file with a line break")
            << QByteArray("filesecret\n") << QByteArray() << QByteArray("filesecret") << "";
        QTest::newRow("from a file with CRLF")
            << QByteArray("filesecret\r\n") << QByteArray() << QByteArray("filesecret") << "";
        QTest::newRow("the file wins over the environment")
            << QByteArray("filesecret") << QByteArray("envsecret") << QByteArray("filesecret")
            << "";
        QTest::newRow("none at all")
            << QByteArray() << QByteArray() << QByteArray() << "no API key";
        QTest::newRow("empty variable")
            << QByteArray() << QByteArray("") << QByteArray() << "is empty";
        // Only a line break, so nothing is left once it is taken off. It must be refused like an
        // empty variable and not become an empty key.
        QTest::newRow("empty file")
            << QByteArray("\n") << QByteArray() << QByteArray() << "is empty";
        // A blank at the end might be trimmed, but one inside cannot be part of a key.
        QTest::newRow("blank inside")
            << QByteArray("sec ret") << QByteArray() << QByteArray() << "visible ASCII";
        // The literal is in two pieces because a hexadecimal escape takes in every hexadecimal
        // digit that follows, and the "c" of "cret" is one.
        QTest::newRow("non-ASCII") << QByteArray()
                                   << QByteArray("s\xC3\xA9"
                                                 "cret")
                                   << QByteArray() << "visible ASCII";
    }

    void loadsTheApiKey() {
        QFETCH(QByteArray, fileContent);
        QFETCH(QByteArray, environment);
        QFETCH(QByteArray, key);
        QFETCH(QString, error);

        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        std::optional<std::filesystem::path> keyFile;
        if (!fileContent.isNull()) {
            // The file object ends with this block, which closes it and writes out its buffer, so
            // the key is on disk before loadApiKey() reads it.
            QFile file(directory.filePath("key"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(fileContent);
            keyFile = file.fileName().toStdString();
        }
        // A named string, because the pointer on the next line must stay valid through the call. A
        // null pointer stands for a variable that is not set and an empty string for one set to
        // nothing; their messages differ.
        const std::string variable = environment.toStdString();
        const char* environmentValue = environment.isNull() ? nullptr : variable.c_str();

        try {
            const std::string loaded = service::loadApiKey(keyFile, environmentValue);
            // The error column decides which way a row must end: reaching this line is wrong where
            // one is expected, and reaching the handler is wrong where it is empty.
            QVERIFY2(error.isEmpty(), "the key was accepted");
            QCOMPARE(QByteArray::fromStdString(loaded), key);
        } catch (const service::KeyError& refusal) {
            QVERIFY2(!error.isEmpty(), refusal.what());
            QVERIFY2(QString::fromUtf8(refusal.what()).contains(error), refusal.what());
            // "ret" ends both keys that are refused for their characters, "sec ret" and the one
            // with an accent, so even a message that quoted only the part after the bad character
            // would be noticed.
            QVERIFY(!QByteArray(refusal.what()).contains("ret"));
        }
    }

    void refusesAnUnreadableKeyFile() {
        // A good key is passed as the variable's value too, and must not be used instead: a key
        // file that was named but cannot be read is an error.
        QVERIFY_THROWS_EXCEPTION(service::KeyError,
                                 service::loadApiKey("/nonexistent/key", "envsecret"));
    }

    void comparesKeys_data() {
        QTest::addColumn<QByteArray>("given");
        QTest::addColumn<bool>("matches");

        QTest::newRow("same key") << QByteArray("abcdefg") << true;
        QTest::newRow("last letter differs") << QByteArray("abcdefh") << false;
        QTest::newRow("first letter differs") << QByteArray("xbcdefg") << false;
        // This row and the next differ from the key in length only, so comparing just the
        // characters both have in common would accept them.
        QTest::newRow("prefix") << QByteArray("abcdef") << false;
        QTest::newRow("longer") << QByteArray("abcdefgh") << false;
        // A comparison that starts again at the beginning of the shorter text would find every
        // letter equal here; the length has to count as well.
        QTest::newRow("repeated key") << QByteArray("abcdefgabcdefg") << false;
        QTest::newRow("upper case") << QByteArray("ABCDEFG") << false;
        // With nothing to compare, a loop over the given letters would find no difference, and a
        // request without a key would pass.
        QTest::newRow("empty") << QByteArray("") << false;
    }

    void comparesKeys() {
        QFETCH(QByteArray, given);
        QFETCH(bool, matches);
        QCOMPARE(service::keysMatch(given.toStdString(), "abcdefg"), matches);
    }
};

// Builds a main() around a QCoreApplication, so the tests need no display. The class with Q_OBJECT
// stands in a source file, not in a header, so what moc generates for it is included below.
QTEST_GUILESS_MAIN(ServiceOptionsTest)
#include "tst_service_options.moc"
