/*
 * Runs the service executable as a child process and judges it from outside: HTTP answers, exit
 * codes, both output streams, and the files and permissions it leaves. Tests of a running service
 * start it through ServiceProcess, take a non-empty base URL as the sign that it is up, and send
 * it requests with httplib; several then signal it and wait for its end before reading the rest of
 * its output. Runs that should end by themselves use a plain QProcess and a time limit. The one
 * thing the tests share is a listening socket, opened before the first of them, whose port some
 * refusal rows need.
 */
#include "service_process.h"

#include <httplib.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

// The colon of 10:00 is written %3A as form encoding requires, and the year 2999 keeps the date
// ahead of the clock whenever the test runs.
const std::string goodForm = "name_form=n&date_form=2999-01-01&time_form=10%3A00&message_form=m";
const char* const formType = "application/x-www-form-urlencoded; charset=utf-8";

// Permission bits of a file or folder; -1 when it does not exist.
int modeOf(const QString& path) {
    // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type:
    // a regular file of mode 0100600 gives 0600. A link is followed, so the answer is about its
    // target.
    struct stat status {};
    return ::stat(path.toLocal8Bit().constData(), &status) == 0
               ? static_cast<int>(status.st_mode & 07777)
               : -1;
}

// Builds the environment for runs that must find their folders by themselves. The null key leaves
// the key variable unset, and an empty dataHome or configHome removes that XDG variable instead of
// setting it to an empty string.
QProcessEnvironment environmentWithHome(const QString& home, const QString& dataHome,
                                        const QString& configHome) {
    QProcessEnvironment environment = ServiceProcess::environmentWithKey(QByteArray());
    environment.insert("HOME", home);
    const auto setOrRemove = [&environment](const QString& name, const QString& value) {
        if (value.isEmpty())
            environment.remove(name);
        else
            environment.insert(name, value);
    };
    setOrRemove("XDG_DATA_HOME", dataHome);
    setOrRemove("XDG_CONFIG_HOME", configHome);
    // A port set in the shell that runs the tests must not decide what the child does.
    environment.remove("NORTAVEL_SERVICE_PORT");
    return environment;
}

} // namespace

// The real executable, as a child process on a free port of 127.0.0.1.
class ServiceProcessTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Without a port argument, listen() picks a free one. Qt Test runs this before any _data
    // function, so refusesToStart_data() can already read the port number.
    void initTestCase() { QVERIFY(m_heldPort.listen(QHostAddress::LocalHost)); }

    void servesAndStopsOnSignal_data() {
        QTest::addColumn<bool>("keyInFile");
        QTest::addColumn<int>("signal");

        QTest::newRow("key from the environment, SIGTERM") << false << SIGTERM;
        QTest::newRow("key from a file, SIGINT") << true << SIGINT;
    }

    // Starts the service with its key from one of two sources, creates a countdown, opens it,
    // stops the service by signal, and only then examines both streams for the key and the access
    // lines.
    void servesAndStopsOnSignal() {
        QFETCH(bool, keyInFile);
        QFETCH(int, signal);
        // The random number makes it very unlikely that the key turns up in the output by chance,
        // so the searches for it below mean something.
        const QByteArray key =
            "sesame" + QByteArray::number(QRandomGenerator::global()->generate());

        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        QStringList arguments{"--database", directory.filePath("countdowns.db")};
        QByteArray environmentKey = key;
        if (keyInFile) {
            QFile file(directory.filePath("key"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The newline is not part of the key: the request below sends the key without it and
            // still expects 200.
            file.write(key + "\n");
            arguments << "--key-file" << file.fileName();
            // With the variable unset, the file is the only source of the key, so a 200 proves
            // that the file was read.
            environmentKey = QByteArray();
        }
        ServiceProcess service(NORTAVEL_SERVICE_EXECUTABLE, arguments,
                               ServiceProcess::environmentWithKey(environmentKey));
        QVERIFY2(!service.baseUrl().isEmpty(), service.errors().constData());
        const QUrl baseUrl(service.baseUrl());

        {
            // The client lives only in this block, so its connection is closed before the signal
            // is sent.
            httplib::Client client("127.0.0.1", baseUrl.port());
            const auto answer = client.Post("/wizard/clockgen-CF_GPT.php",
                                            {{"Api-Key", key.toStdString()}}, goodForm, formType);
            QVERIFY(answer);
            QCOMPARE(answer->status, 200);
            QVERIFY(QString::fromStdString(answer->body).startsWith(service.baseUrl()));
            // The answer's body is the full address of the new countdown. The client is already
            // bound to the host and port, so only the path is passed on.
            const auto page =
                client.Get(QUrl(QString::fromStdString(answer->body)).path().toStdString());
            QVERIFY(page);
            QCOMPARE(page->status, 200);
        }

        QProcess& process = service.process();
        // QProcess::terminate() can only send SIGTERM, while one row needs SIGINT, hence the
        // direct call. A result of 0 means that the signal was sent.
        QCOMPARE(::kill(static_cast<pid_t>(process.processId()), signal), 0);
        QVERIFY(process.waitForFinished(30000));
        // A process that dies of an unhandled signal is reported as CrashExit, so NormalExit with
        // code 0 shows that the service caught the signal and ended by itself.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        // Read after the process has ended, so that nothing can follow: "Stopped" has to be the
        // very last line.
        const QByteArray output = service.output();
        const QByteArray errors = service.errors();
        QVERIFY2(output.endsWith("Stopped\n"), output.constData());
        QVERIFY(!output.contains(key));
        QVERIFY(!errors.contains(key));
        // One access line per request on standard error, without the form's content.
        const QStringList lines = QString::fromUtf8(errors).split('\n', Qt::SkipEmptyParts);
        // Exactly two lines also means that nothing else, such as a warning, was written there.
        QCOMPARE(lines.size(), 2);
        // The last field is "operator" for the request that carried the key and "-" for the one
        // without. The lines may stand in either order, since indexOf() accepts a match at any
        // position.
        for (const char* pattern :
             {"^POST /wizard/clockgen-CF_GPT\\.php 200 [0-9.]+ ms [0-9a-f]{16} operator$",
              "^GET /countdown/#[0-9a-f]{12} 200 [0-9.]+ ms [0-9a-f]{16} -$"}) {
            QVERIFY2(lines.indexOf(QRegularExpression(pattern)) >= 0, errors.constData());
        }
    }

    // The access log goes nowhere, to standard error or to a file, as --access-log says.
    void writesTheAccessLogWhereTold_data() {
        // "off" and "stderr" are handed to --access-log as they are, while "file" and "json" stand
        // for the path of a log file in the test's folder.
        QTest::addColumn<QString>("target");
        QTest::newRow("off") << "off";
        QTest::newRow("standard error") << "stderr";
        QTest::newRow("a file") << "file";
        QTest::newRow("a file, in JSON") << "json";
    }

    // Sends one request that succeeds and one for an unknown path, stops the service, then looks
    // in both possible places. The log must be present where the row says and absent from the
    // other.
    void writesTheAccessLogWhereTold() {
        QFETCH(QString, target);

        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        const QString file = directory.filePath("access.log");
        ServiceProcess service(
            NORTAVEL_SERVICE_EXECUTABLE,
            target == "json"
                ? QStringList{"--in-memory", "--access-log", file, "--log-format", "json"}
                : QStringList{"--in-memory", "--access-log", target == "file" ? file : target},
            ServiceProcess::environmentWithKey("log-test-key"));
        // Reading takes what has arrived so far, so this first part is kept and the rest is
        // appended once the process has ended.
        QByteArray errors = service.errors();
        QVERIFY2(!service.baseUrl().isEmpty(), errors.constData());
        httplib::Client client("127.0.0.1", QUrl(service.baseUrl()).port());
        // These check only that an answer came. An answer of 404 passes too; the statuses are
        // compared later, in the log.
        QVERIFY(client.Get("/healthz"));
        QVERIFY(client.Get("/nothing"));
        QCOMPARE(::kill(static_cast<pid_t>(service.process().processId()), SIGTERM), 0);
        QVERIFY(service.process().waitForFinished(30000));
        errors += service.errors();

        const QByteArray lines = "GET /healthz 200";
        // The comparison works both ways: for "off", "file" and "json" the line must be missing
        // from standard error.
        QCOMPARE(errors.contains(lines), target == "stderr");
        QFile log(file);
        // Opening for reading does not create the file, so for "off" and "stderr" it has to fail,
        // which proves that the service made no such file.
        QCOMPARE(log.open(QIODevice::ReadOnly), target == "file" || target == "json");
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // A file's lines begin with their UTC time, which the journal gives standard error's.
        const auto recent = [&now](const QString& time) {
            // A time without its Z would be read as local time and is refused by the timeSpec()
            // check, even on a machine whose local time is UTC. The two minutes allow for a slow
            // run.
            const QDateTime at = QDateTime::fromString(time, Qt::ISODateWithMs);
            return at.isValid() && at.timeSpec() == Qt::UTC && qAbs(at.secsTo(now)) < 120;
        };
        if (target == "file") {
            // Without trimmed(), the newline at the end would give a third, empty element and the
            // count of 2 would fail.
            QList<QByteArray> written = log.readAll().trimmed().split('\n');
            QCOMPARE(written.size(), 2);
            // The time and the request are captured apart, so that the lines can be sorted by
            // request and not by time.
            const QRegularExpression stamped("^(\\S+Z) (GET .* ms [0-9a-f]{16} -)$");
            QStringList requests;
            for (const QByteArray& line : written) {
                const auto match = stamped.match(QString::fromUtf8(line));
                QVERIFY2(match.hasMatch() && recent(match.captured(1)), line.constData());
                requests.append(match.captured(2));
            }
            // Each request may have been served on a thread of its own: their lines in any order.
            requests.sort();
            QVERIFY2(requests[0].startsWith(lines), qPrintable(requests[0]));
            QVERIFY2(requests[1].startsWith("GET /nothing 404"), qPrintable(requests[1]));
            QCOMPARE(modeOf(file), 0600);
        }
        if (target == "json") {
            QStringList requests;
            // The lines are not counted here: the final comparison with a list of two does that. A
            // line that is not JSON gives an empty object, whose missing time fails the first
            // check.
            for (const QByteArray& line : log.readAll().trimmed().split('\n')) {
                const QJsonObject record = QJsonDocument::fromJson(line).object();
                QVERIFY2(recent(record.value("time").toString()), line.constData());
                QCOMPARE(record.value("method").toString(), QString("GET"));
                // The duration has to be a JSON number; the same digits in quotes would fail.
                QVERIFY(record.value("duration_ms").isDouble());
                QVERIFY(QRegularExpression("^[0-9a-f]{16}$")
                            .match(record.value("request_id").toString())
                            .hasMatch());
                requests.append(record.value("path").toString() + " " +
                                QString::number(record.value("status").toInt()));
            }
            requests.sort();
            QCOMPARE(requests, QStringList({"/healthz 200", "/nothing 404"}));
        }
    }

    // The files --set-user-port writes are made afresh and renamed into place: a link planted at
    // a name it writes, or at the draft names it once used, is replaced or left alone, never
    // followed; a FIFO there cannot hold it up.
    void setsTheUserPortWithoutFollowingWhatIsPlanted_data() {
        QTest::addColumn<QString>("planted"); // "link" or "fifo"
        QTest::addColumn<QString>("suffix");  // added to each name written
        QTest::newRow("links at the files") << "link"
                                            << "";
        QTest::newRow("FIFOs at the files") << "fifo"
                                            << "";
        QTest::newRow("links at the old drafts") << "link"
                                                 << ".new";
        QTest::newRow("FIFOs at the old drafts") << "fifo"
                                                 << ".new";
    }

    // Plants a link or a FIFO at both names, runs the command once, then checks that the link's
    // target is unchanged and that both settings are regular files holding the port.
    void setsTheUserPortWithoutFollowingWhatIsPlanted() {
        QFETCH(QString, planted);
        QFETCH(QString, suffix);

        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        const QString config = directory.filePath("config");
        const QString victim = directory.filePath("victim");
        // Closed before the command runs, so that its content is on disk; the same object is
        // opened again afterwards to compare it.
        QFile victimFile(victim);
        QVERIFY(victimFile.open(QIODevice::WriteOnly));
        victimFile.write("untouched\n");
        victimFile.close();
        const QStringList written{config + "/systemd/user/nortavel-service.socket.d/port.conf",
                                  config + "/environment.d/nortavel.conf"};
        for (const QString& file : written) {
            // Neither symlink() nor mkfifo() creates missing parent folders.
            QVERIFY(QDir().mkpath(QFileInfo(file).path()));
            // With the suffix ".new" the planted name is port.conf.new, next to the file that will
            // be written; with an empty suffix it is port.conf itself.
            const QByteArray name = QFile::encodeName(file + suffix);
            QCOMPARE(planted == "link"
                         ? ::symlink(QFile::encodeName(victim).constData(), name.constData())
                         : ::mkfifo(name.constData(), 0600),
                     0);
        }

        QProcess command;
        command.setProcessEnvironment(
            environmentWithHome(directory.filePath("home"), QString(), config));
        command.start(NORTAVEL_SERVICE_EXECUTABLE, {"--set-user-port", "62001"});
        // Opening a FIFO for writing normally blocks until someone reads it. A command caught that
        // way would fail here after 30 seconds instead of hanging the test.
        QVERIFY(command.waitForFinished(30000));
        QCOMPARE(command.exitCode(), 0);

        QVERIFY(victimFile.open(QIODevice::ReadOnly));
        QCOMPARE(victimFile.readAll(), QByteArray("untouched\n"));
        for (const QString& file : written) {
            const QFileInfo info(file);
            // Both checks are needed: isFile() follows links, so a link left pointing at the
            // victim would pass it. A FIFO left in place fails isFile().
            QVERIFY2(info.isFile() && !info.isSymLink(), qPrintable(file));
            QFile content(file);
            QVERIFY(content.open(QIODevice::ReadOnly));
            QVERIFY(content.readAll().contains("62001"));
        }
    }

    // Only a trusted proxy names the request: any other client's X-Request-Id is replaced.
    void replacesTheRequestIdOfAnUntrustedClient() {
        ServiceProcess service(NORTAVEL_SERVICE_EXECUTABLE,
                               {"--in-memory", "--trusted-proxy", "192.0.2.1"},
                               ServiceProcess::environmentWithKey("id-test-key"));
        QVERIFY2(!service.baseUrl().isEmpty(), service.errors().constData());
        httplib::Client client("127.0.0.1", QUrl(service.baseUrl()).port());
        const auto answer = client.Get("/healthz", {{"X-Request-Id", "chosen-by-the-client"}});
        QVERIFY(answer);
        const QString id = QString::fromStdString(answer->get_header_value("X-Request-Id"));
        QVERIFY2(QRegularExpression("^[0-9a-f]{16}$").match(id).hasMatch(), qPrintable(id));
        QCOMPARE(::kill(static_cast<pid_t>(service.process().processId()), SIGTERM), 0);
        QVERIFY(service.process().waitForFinished(30000));
        const QByteArray log = service.errors();
        // The log has to carry the same id as the answer's header, so that an answer can be
        // matched to its line, and no trace of the name the client sent.
        QVERIFY2(log.contains(" ms " + id.toUtf8()) && !log.contains("chosen-by-the-client"),
                 log.constData());
    }

    void refusesToStart_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("key"); // null: the variable is not set
        // The rows expect 2 where the options themselves are refused, and 1 where a file, an
        // address or a port cannot be used.
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");

        // The key is in the environment as well, so the refusal comes from the option and not from
        // a missing key.
        QTest::newRow("key on the command line")
            << QStringList{"--port", "0", "--key", "abcdefg"} << QByteArray("abcdefg") << 2
            << "never taken from the command line";
        QTest::newRow("unreadable key file")
            << QStringList{"--port", "0", "--in-memory", "--key-file", "/nonexistent/key"}
            << QByteArray() << 1 << "cannot read the key file";
        // The test itself is the other program: its socket is listening while the service tries to
        // bind the same port.
        const QString heldPort = QString::number(m_heldPort.serverPort());
        QTest::newRow("port held by another program")
            << QStringList{"--in-memory", "--port", heldPort} << QByteArray("abcdefg") << 1
            << "127.0.0.1 port " + heldPort + " is already in use by another program";
        QTest::newRow("a name, not a numeric address")
            << QStringList{"--in-memory", "--listen", "localhost", "--port", "0"}
            << QByteArray("abcdefg") << 1
            << "cannot listen on localhost: not a numeric address; give one such as 127.0.0.1";
        QTest::newRow("malformed address")
            << QStringList{"--in-memory", "--listen", "127.0.0.1x", "--port", "0"}
            << QByteArray("abcdefg") << 1 << "cannot listen on 127.0.0.1x: not a numeric address";
        // A documentation address (RFC 5737), which no machine here has: binding it sends nothing.
        QTest::newRow("address not on this machine")
            << QStringList{"--in-memory", "--listen", "192.0.2.1", "--port", "0"}
            << QByteArray("abcdefg") << 1
            << "cannot listen on 192.0.2.1 port 0: the address is not one of this machine's";
        // The service's own port is 0, any free one, so that only the metrics port can collide.
        // The advice has to name the option that sets that port.
        QTest::newRow("metrics port held by another program")
            << QStringList{"--in-memory", "--port", "0", "--metrics-listen",
                           "127.0.0.1:" + heldPort}
            << QByteArray("abcdefg") << 1
            << "127.0.0.1 port " + heldPort +
                   " is already in use by another program: stop that program, or choose another "
                   "port with --metrics-listen";
        QTest::newRow("every address without a public URL")
            << QStringList{"--listen", "0.0.0.0", "--port", "0"} << QByteArray("abcdefg") << 2
            << "--public-url";
    }

    // Uses QProcess directly, as there is no base URL to wait for: the service must end by itself,
    // say why on standard error, and print nothing on standard output.
    void refusesToStart() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, key);
        QFETCH(int, exitCode);
        QFETCH(QString, error);

        QProcess service;
        service.setProcessEnvironment(ServiceProcess::environmentWithKey(key));
        service.start(NORTAVEL_SERVICE_EXECUTABLE, arguments);
        QVERIFY(service.waitForFinished(30000));
        QCOMPARE(service.exitCode(), exitCode);
        const QByteArray errors = service.readAllStandardError();
        QVERIFY2(QString::fromUtf8(errors).contains(error), errors.constData());
        // This is the key in every row that sets one, including the row that passes it as an
        // argument: the message may refuse it but not repeat it.
        QVERIFY(!errors.contains("abcdefg"));
        QVERIFY(service.readAllStandardOutput().isEmpty());
    }

    // Without --database and a key, the service keeps both in the user's XDG folders, private.
    void keepsItsFilesPrivateInTheDefaultPlaces_data() {
        QTest::addColumn<QString>("dataHome");   // relative to the test's folder
        QTest::addColumn<QString>("configHome"); // relative to the test's folder
        QTest::addColumn<QString>("dataFolder");
        QTest::addColumn<QString>("keyFile");

        QTest::newRow("XDG folders set") << "/data"
                                         << "/config"
                                         << "data/nortavel"
                                         << "config/nortavel/service.key";
        QTest::newRow("XDG folders unset: under HOME") << ""
                                                       << ""
                                                       << "home/.local/share/nortavel"
                                                       << "home/.config/nortavel/service.key";
        QTest::newRow("relative XDG folders are ignored") << "rel"
                                                          << "rel"
                                                          << "home/.local/share/nortavel"
                                                          << "home/.config/nortavel/service.key";
    }

    // Starts the service twice in the same environment. The first start has to create the folders,
    // the key and the database; the second has to find and reuse them.
    void keepsItsFilesPrivateInTheDefaultPlaces() {
        QFETCH(QString, dataHome);
        QFETCH(QString, configHome);
        QFETCH(QString, dataFolder);
        QFETCH(QString, keyFile);

        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        // A leading slash marks a folder to be placed inside the test's own: "/data" becomes the
        // temporary path followed by /data. "rel" stays relative and "" stays empty, which leaves
        // the variable unset.
        const auto absolute = [&directory](const QString& path) {
            return path.startsWith('/') ? directory.path() + path : path;
        };
        const QProcessEnvironment environment = environmentWithHome(
            directory.filePath("home"), absolute(dataHome), absolute(configHome));
        const QString database = directory.filePath(dataFolder + "/countdowns.db");
        // Declared outside the loop, since the second pass compares its key with the first one's
        // and opens the countdown made there.
        QByteArray key;
        std::string path;
        for (int start = 0; start < 2; ++start) {
            ServiceProcess service(NORTAVEL_SERVICE_EXECUTABLE, {}, environment);
            QVERIFY2(!service.baseUrl().isEmpty(), service.errors().constData());

            QCOMPARE(modeOf(directory.filePath(dataFolder)), 0700);
            QCOMPARE(modeOf(database), 0600);
            QCOMPARE(modeOf(QFileInfo(directory.filePath(keyFile)).path()), 0700);
            QCOMPARE(modeOf(directory.filePath(keyFile)), 0600);
            QFile file(directory.filePath(keyFile));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray stored = file.readAll().trimmed();
            // 64 hexadecimal digits are 256 bits.
            QVERIFY2(QRegularExpression("^[0-9a-f]{64}$").match(stored).hasMatch(), stored);
            if (start == 0) {
                key = stored;
            }
            QCOMPARE(stored, key); // made once, then kept
            // Retried for a while, since this line may arrive after the base URL is known.
            QTRY_VERIFY2(service.output().contains("Countdowns kept in " + database.toUtf8()),
                         service.output().constData());

            httplib::Client client("127.0.0.1", QUrl(service.baseUrl()).port());
            // Only the first pass creates a countdown. The second opens the same path without
            // creating one, so its 200 proves that the database outlived the first process.
            if (start == 0) {
                const auto answer =
                    client.Post("/wizard/clockgen-CF_GPT.php", {{"Api-Key", key.toStdString()}},
                                goodForm, formType);
                QVERIFY(answer);
                QCOMPARE(answer->status, 200);
                path = QUrl(QString::fromStdString(answer->body)).path().toStdString();
            }
            const auto page = client.Get(path);
            QVERIFY(page);
            QCOMPARE(page->status, 200);
        }
    }

    // Every countdown that was answered with 200 opens after a restart on the same database,
    // even when the service was killed in the middle of writes.

private:
    // Must stay open through all tests: closing it would free the port that two rows of
    // refusesToStart_data() expect to be taken.
    QTcpServer m_heldPort;
};

// Needs no display. The .moc file is included below because the class with Q_OBJECT is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(ServiceProcessTest)
#include "tst_service_process.moc"
