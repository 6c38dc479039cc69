/*
 * Starts the service with a random database password, given in several forms, and searches what it
 * shows for that password. One test uses a temporary PostgreSQL server and expects the service to
 * run, with a warning where the form itself exposes the password; the other gives it settings it
 * cannot use and expects an error that does not quote them. The server is started once, before
 * both tests, and its socket folder goes into the connection strings they build. Each row draws
 * its own password, so a match can only come from that row's run.
 */
#include "service_process.h"
#include "temporary_postgres.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <signal.h>

namespace {

constexpr const char* key = "secrets-test-key";

} // namespace

// The database password never shows: not on standard output, not in an error or the log, not in
// the process's command line.
class ServiceSecretsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // When a check fails here, Qt Test skips the tests, so they can rely on the server and its
    // socket folder. The folder is taken from the URI's host parameter, to be put into connection
    // strings of other forms.
    void initTestCase() {
        m_postgres = std::make_unique<TemporaryPostgres>();
        QVERIFY2(!m_postgres->uri().isEmpty(), qPrintable(m_postgres->error()));
        m_socketDirectory = QUrlQuery(QUrl(m_postgres->uri())).queryItemValue("host");
        QVERIFY(!m_socketDirectory.isEmpty());
        QVERIFY(m_directory.isValid());
    }

    // The test cluster trusts local connections, so each form is accepted whatever the password.
    void keepsThePasswordOutOfEveryOutput_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("warning"); // empty: none

        const QString onTheCommandLine = "warning: the database password is on the command line";
        QTest::newRow("in the URI's user part") << "user part" << onTheCommandLine;
        QTest::newRow("as a URI parameter") << "parameter" << onTheCommandLine;
        QTest::newRow("in the keyword form") << "keywords" << onTheCommandLine;
        QTest::newRow("in a --database-file") << "file" << QString();
        QTest::newRow("in the database's variable")
            << "variable"
            << "warning: the database password is in NORTAVEL_SERVICE_DATABASE, which "
               "/proc/PID/environ and systemctl show reveal";
    }

    // Passes the password in the form the row names, lets the service connect, and checks its
    // command line while it runs and its output once it has ended.
    void keepsThePasswordOutOfEveryOutput() {
        QFETCH(QString, form);
        QFETCH(QString, warning);

        const QString password = freshPassword();
        QStringList arguments;
        QProcessEnvironment environment = ServiceProcess::environmentWithKey(key);
        if (form == "variable") {
            environment.insert("NORTAVEL_SERVICE_DATABASE", uriWithPassword(password));
        } else if (form == "file") {
            arguments = {"--database-file", privateFile(uriWithPassword(password))};
        } else if (form == "parameter") {
            // The user part names no password here; it comes only as a query parameter. The host
            // between @ and / is empty, because the host parameter gives the socket folder.
            arguments = {"--database", "postgresql://nortavel@/postgres?host=" + m_socketDirectory +
                                           "&password=" + password};
        } else if (form == "keywords") {
            arguments = {"--database", "host=" + m_socketDirectory +
                                           " user=nortavel dbname=postgres password=" + password};
        } else {
            arguments = {"--database", uriWithPassword(password)};
        }

        ServiceProcess service(NORTAVEL_SERVICE_EXECUTABLE, arguments, environment);
        // Read once: each read takes what has come so far.
        QByteArray errors = service.errors();
        QVERIFY2(!service.baseUrl().isEmpty(), errors.constData());
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(service.process().processId()));
        QVERIFY(commandLine.open(QIODevice::ReadOnly));
        // The kernel separates the arguments with null bytes, which QByteArray keeps, so the
        // search covers all of them. For three forms the password was an argument at the start, so
        // it has to be gone from there by the time the service is up.
        const QByteArray shownToOthers = commandLine.readAll();
        QVERIFY2(!shownToOthers.contains(password.toUtf8()), shownToOthers.constData());

        QProcess& process = service.process();
        QCOMPARE(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
        QVERIFY(process.waitForFinished(30000));
        const QByteArray output = service.output();
        errors += service.errors();
        QVERIFY2(output.contains("Countdowns kept in PostgreSQL database postgres as nortavel"),
                 output.constData());
        for (const QByteArray& text : {output, errors}) {
            QVERIFY2(!text.contains(password.toUtf8()), text.constData());
        }
        // Compared both ways: the --database-file row, the only one with an empty warning, must
        // give no password warning at all.
        QCOMPARE(errors.contains("warning: the database password is"), !warning.isEmpty());
        QVERIFY2(warning.isEmpty() || errors.contains(warning.toUtf8()), errors.constData());
    }

    void refusesWithoutQuotingThePassword_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("error");

        QTest::newRow("a URI that cannot be parsed") << "unparsable"
                                                     << "cannot be parsed";
        QTest::newRow("keywords that cannot be parsed") << "bad keywords"
                                                        << "cannot be parsed";
        QTest::newRow("a server that is not there") << "unreachable"
                                                    << "cannot connect";
        QTest::newRow("a database file others can read") << "open file"
                                                         << "chmod 600";
    }

    // Gives the service a setting that contains the password but cannot be used, and checks that
    // the error says what is wrong without repeating it.
    void refusesWithoutQuotingThePassword() {
        QFETCH(QString, form);
        QFETCH(QString, error);

        const QString password = freshPassword();
        // This is the case of the "unparsable" row, and the others replace it: %zz is no valid
        // percent-encoding, as z is not a hexadecimal digit.
        QStringList arguments{"--database", uriWithPassword(password) + "&sslmode=%zz"};
        if (form == "bad keywords") {
            // The last word has no equals sign, so the string is not a list of keyword=value
            // pairs.
            arguments[1] = "host=/tmp password=" + password + " nonsense";
        } else if (form == "unreachable") {
            // The folder does not exist, so there is no socket in it to connect to.
            arguments[1] = "postgresql://nortavel:" + password +
                           "@/postgres?host=" + m_directory.filePath("nothing-here");
        } else if (form == "open file") {
            const QString file = privateFile(uriWithPassword(password));
            // Gives the file mode 0644, undoing the owner-only mode set by privateFile().
            QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner |
                                                    QFile::ReadGroup | QFile::ReadOther));
            arguments = {"--database-file", file};
        }
        QProcess service;
        service.setProcessEnvironment(ServiceProcess::environmentWithKey(key));
        service.start(NORTAVEL_SERVICE_EXECUTABLE, QStringList{"--port", "0"} + arguments);
        QByteArray errors;
        if (form == "unreachable") {
            // The service waits for its database, and says why it cannot reach it yet.
            service.setReadChannel(QProcess::StandardError);
            // The text is gathered over several reads, as a message may arrive in pieces. The loop
            // ends when the message is complete or when nothing new comes for 30 seconds; the
            // check below then fails if it is missing.
            while (!errors.contains(error.toUtf8()) && service.waitForReadyRead(30000)) {
                errors += service.readAllStandardError();
            }
            service.terminate();
            QVERIFY(service.waitForFinished(30000));
        } else {
            // A service that kept running in spite of the bad setting would fail here after 30
            // seconds.
            QVERIFY(service.waitForFinished(30000));
            QCOMPARE(service.exitCode(), 1);
        }
        errors += service.readAllStandardError();
        QVERIFY2(QString::fromUtf8(errors).contains(error), errors.constData());
        QVERIFY2(!errors.contains(password.toUtf8()), errors.constData());
        QVERIFY(!service.readAllStandardOutput().contains(password.toUtf8()));
    }

private:
    // Base 36 gives only digits and lower-case letters, so the password needs no escaping in a URI
    // or a keyword string and would appear unchanged if it leaked.
    static QString freshPassword() {
        return "Pw" + QString::number(QRandomGenerator::global()->generate64(), 36);
    }

    QString uriWithPassword(const QString& password) const {
        return "postgresql://nortavel:" + password + "@/postgres?host=" + m_socketDirectory;
    }

    // A file holding `text`, readable by its owner only.
    QString privateFile(const QString& text) {
        // The counter gives each file a new name, "1", then "2", because all rows share one
        // folder.
        const QString path = m_directory.filePath(QString::number(++m_files));
        QFile file(path);
        // A failure only prints a warning and the path is still returned, so it is the calling
        // test that then fails.
        if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8() + "\n") < 0 ||
            !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)) {
            qWarning("cannot write %s", qPrintable(path));
        }
        return path;
    }

    std::unique_ptr<TemporaryPostgres> m_postgres;
    QString m_socketDirectory;
    QTemporaryDir m_directory;
    int m_files = 0;
};

QTEST_GUILESS_MAIN(ServiceSecretsTest)
#include "tst_service_secrets.moc"
