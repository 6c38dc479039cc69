#include "service_process.h"

#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>
#include <unistd.h>

namespace {

constexpr const char* key = "storage-test-key";
const std::string form = "name_form=n&date_form=2999-01-01&time_form=10%3A00&message_form=m";

// Starts the service through `program` (a wrapper that ends in running it), as a user would start
// it; the port it took, or 0 when it did not start.
int startService(QProcess& process, const QString& program, const QStringList& arguments) {
    process.setProcessEnvironment(ServiceProcess::environmentWithKey(key));
    process.start(program, arguments);
    QByteArray output;
    while (!output.contains('\n') && process.waitForReadyRead(30000)) {
        output += process.readAllStandardOutput();
    }
    const auto listening = QRegularExpression("^Listening on http://127\\.0\\.0\\.1:(\\d+) ")
                               .match(QString::fromUtf8(output));
    return listening.hasMatch() ? listening.captured(1).toInt() : 0;
}

// The lines of `text` that contain `part`.
int linesWith(const QByteArray& text, const QByteArray& part) {
    int count = 0;
    for (const QByteArray& line : text.split('\n')) {
        count += line.contains(part) ? 1 : 0;
    }
    return count;
}

} // namespace

// A store that fails says what failed: the client hears whether to try again, the log has one
// line for it, and nothing is acknowledged that is not on the disk.
class ServiceStorageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(::geteuid() == 0, "these tests need root, for mounts and setpriv");
    }

    void answersWhatTheStoreFailedAt_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("logged");

        QTest::newRow("file deleted") << "deleted" << 503 << QByteArray("was deleted or moved");
        QTest::newRow("file moved") << "moved" << 503 << QByteArray("was deleted or moved");
        QTest::newRow("disk full") << "full" << 507 << QByteArray("database or disk is full");
    }

    void answersWhatTheStoreFailedAt() {
        QFETCH(QString, fault);
        QFETCH(int, status);
        QFETCH(QByteArray, logged);

        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        const QString database = directory.filePath("countdowns.db");
        QProcess service;
        QStringList arguments{"--port", "0", "--database", database};
        QString program = NORTAVEL_SERVICE_EXECUTABLE;
        if (fault == "full") {
            QProcess probe;
            probe.setProcessChannelMode(QProcess::MergedChannels);
            probe.start("unshare", {"--mount", "--propagation", "private", "true"});
            QVERIFY(probe.waitForFinished(30000));
            QVERIFY2(probe.exitCode() == 0,
                     qPrintable("a full disk needs a mount namespace of its own, and unshare "
                                "cannot make one private here (" +
                                QString::fromUtf8(probe.readAll()).trimmed() +
                                "): in a chroot, make its root a mount point first "
                                "(mount --bind ROOT ROOT)"));
            // A small file system of its own, in a mount namespace that ends with the service.
            arguments = QStringList{"--mount",
                                    "--propagation",
                                    "private",
                                    "sh",
                                    "-c",
                                    "mount -t tmpfs -o size=256k tmpfs \"$0\" && exec \"$@\"",
                                    directory.path(),
                                    program} +
                        arguments;
            program = "unshare";
        }
        const int port = startService(service, program, arguments);
        QVERIFY(port != 0);

        httplib::Client client("127.0.0.1", port);
        const auto post = [&client] {
            const auto answer = client.Post("/wizard/clockgen-CF_GPT.php", {{"Api-Key", key}}, form,
                                            "application/x-www-form-urlencoded");
            return answer ? answer->status : 0;
        };
        QCOMPARE(post(), 200);
        if (fault == "deleted") {
            QVERIFY(QFile::remove(database));
        } else if (fault == "moved") {
            QVERIFY(QFile::rename(database, database + ".moved"));
        }
        int answered = 200;
        for (int i = 0; i < 1000 && answered == 200; ++i) {
            answered = post();
        }
        QCOMPARE(answered, status);
        const auto refused = client.Post("/wizard/clockgen-CF_GPT.php", {{"Api-Key", key}}, form,
                                         "application/x-www-form-urlencoded");
        QVERIFY(refused);
        QCOMPARE(refused->status, status);
        QVERIFY(refused->body.starts_with("{\"error\":\""));
        QCOMPARE(refused->has_header("Retry-After"), status == 503);

        QCOMPARE(::kill(static_cast<pid_t>(service.processId()), SIGTERM), 0);
        QVERIFY(service.waitForFinished(30000));
        const QByteArray errors = service.readAllStandardError();
        QVERIFY2(linesWith(errors, logged) == 1, errors.constData());
    }

    // SQLite opens a file it may not write read-only, without a word; the service refuses to
    // start on it instead of failing every countdown later.
    void refusesADatabaseItCannotWrite() {
        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        const QString database = directory.filePath("countdowns.db");
        QFile file(database);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Root writes whatever the modes say: the service runs as nobody, who may read only.
        QVERIFY(QFile::setPermissions(directory.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                            QFile::ExeOwner | QFile::ReadOther |
                                                            QFile::ExeOther));
        QVERIFY(QFile::setPermissions(database, QFile::ReadOwner | QFile::ReadOther));

        QProcess service;
        const int port =
            startService(service, "setpriv",
                         {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                          NORTAVEL_SERVICE_EXECUTABLE, "--port", "0", "--database", database});
        QCOMPARE(port, 0);
        QVERIFY(service.state() == QProcess::NotRunning || service.waitForFinished(30000));
        QCOMPARE(service.exitCode(), 1);
        const QByteArray errors = service.readAllStandardError();
        QVERIFY2(errors.startsWith("nortavel-service: the database " + database.toUtf8() +
                                   " cannot be written"),
                 errors.constData());
        QCOMPARE(errors.count('\n'), 1);
    }
};

QTEST_GUILESS_MAIN(ServiceStorageTest)
#include "tst_service_storage.moc"
