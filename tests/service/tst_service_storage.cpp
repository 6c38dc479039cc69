#include "service_process.h"
#include "store_support.h"

#include <httplib.h>

#include <QDir>
#include <QElapsedTimer>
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

// A countdown posted; the answer's status, or 0 without one.
int postStatus(httplib::Client& client) {
    const auto answer = client.Post("/wizard/clockgen-CF_GPT.php", {{"Api-Key", key}}, form,
                                    "application/x-www-form-urlencoded");
    return answer ? answer->status : 0;
}

// Stops a service that still runs; whether it has ended.
bool stopService(QProcess& service) {
    if (service.state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    }
    return service.state() == QProcess::NotRunning || service.waitForFinished(30000);
}

// unshare's arguments for a mount namespace of the command's own. A user other than root mounts
// in a user namespace of its own.
QStringList privateMounts() {
    const QStringList mounts{"--mount", "--propagation", "private"};
    return ::geteuid() == 0 ? mounts : QStringList{"--user", "--map-root-user"} + mounts;
}

// Why this machine cannot give the service a mount namespace of its own, or empty when it can.
QString privateMountsProblem() {
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start("unshare", privateMounts() + QStringList{"true"});
    if (probe.waitForFinished(30000) && probe.exitCode() == 0) {
        return {};
    }
    return "a full disk needs a mount namespace of its own, and unshare cannot make one private "
           "here (" +
           QString::fromUtf8(probe.readAll()).trimmed() +
           "): in a chroot, make its root a mount point first (mount --bind ROOT ROOT)";
}

// unshare's arguments that run `command` with a tmpfs of `size` over `folder`, in a mount namespace
// that ends with it.
QStringList onSmallDisk(const QString& folder, const QString& size, const QStringList& command) {
    return privateMounts() +
           QStringList{"sh", "-c",
                       "mount -t tmpfs -o size=" + size + " tmpfs \"$0\" && exec \"$@\"", folder} +
           command;
}

struct Probe {
    int status = 0;
    QByteArray retryAfter;
    bool healthJson = false;
    qint64 ms = 0;
};

Probe probeReadiness(int port) {
    QElapsedTimer timer;
    timer.start();
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);
    const auto answer = client.Get("/readyz");
    Probe probe;
    probe.ms = timer.elapsed();
    if (answer) {
        probe.status = answer->status;
        probe.retryAfter = QByteArray::fromStdString(answer->get_header_value("Retry-After"));
        probe.healthJson =
            answer->body.starts_with("{\"service\":\"nortavel-service\",\"version\":\"");
    }
    return probe;
}

// /readyz as the test saw it: the slowest probe, and how long the latest turn took.
class ReadinessWatch {
public:
    explicit ReadinessWatch(int port)
        : m_port(port) {}

    Probe probe() {
        const Probe probe = probeReadiness(m_port);
        m_slowestMs = std::max(m_slowestMs, probe.ms);
        return probe;
    }
    int status() { return probe().status; }
    void faultMade() { m_sinceFault.start(); }
    qint64 sinceFaultMs() const { return m_sinceFault.elapsed(); }
    qint64 slowestMs() const { return m_slowestMs; }

private:
    int m_port;
    qint64 m_slowestMs = 0;
    QElapsedTimer m_sinceFault;
};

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
            const QString problem = privateMountsProblem();
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            arguments = onSmallDisk(directory.path(), "256k", QStringList{program} + arguments);
            program = "unshare";
        }
        const int port = startService(service, program, arguments);
        QVERIFY(port != 0);

        httplib::Client client("127.0.0.1", port);
        QCOMPARE(postStatus(client), 200);
        if (fault == "deleted") {
            QVERIFY(QFile::remove(database));
        } else if (fault == "moved") {
            QVERIFY(QFile::rename(database, database + ".moved"));
        }
        int answered = 200;
        for (int i = 0; i < 1000 && answered == 200; ++i) {
            answered = postStatus(client);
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

    // /readyz tells a balancer to send the writes elsewhere while a file of the database is
    // gone, and takes them again once it is back; the POSTs meanwhile are refused, never written
    // into a file a restart would not see.
    void readinessFollowsTheDatabaseFiles_data() {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("deleted"); // else moved away, then back

        QTest::newRow("database deleted") << "" << true;
        QTest::newRow("database moved away and back") << "" << false;
        QTest::newRow("WAL deleted") << "-wal" << true;
        QTest::newRow("shared memory moved away and back") << "-shm" << false;
    }

    void readinessFollowsTheDatabaseFiles() {
        QFETCH(QString, suffix);
        QFETCH(bool, deleted);

        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        const QString database = directory.filePath("countdowns.db");
        QProcess service;
        const int port = startService(service, NORTAVEL_SERVICE_EXECUTABLE,
                                      {"--port", "0", "--database", database});
        QVERIFY(port != 0);
        const auto stop = qScopeGuard([&service] { stopService(service); });
        httplib::Client client("127.0.0.1", port);
        ReadinessWatch readiness(port);
        QCOMPARE(readiness.status(), 200);
        QCOMPARE(postStatus(client), 200);

        const QString file = database + suffix;
        readiness.faultMade();
        QVERIFY(deleted ? QFile::remove(file) : QFile::rename(file, file + ".away"));
        QTRY_COMPARE_WITH_TIMEOUT(readiness.status(), 503, 30000);
        qInfo("/readyz turned 503 %lld ms after the file went", readiness.sinceFaultMs());
        const Probe failing = readiness.probe();
        QCOMPARE(failing.status, 503);
        QCOMPARE(failing.retryAfter, QByteArray("5"));
        QVERIFY(failing.healthJson);
        QCOMPARE(postStatus(client), 503);

        if (!deleted) {
            readiness.faultMade();
            QVERIFY(QFile::rename(file + ".away", file));
            QTRY_COMPARE_WITH_TIMEOUT(readiness.status(), 200, 30000);
            qInfo("/readyz turned 200 %lld ms after the file came back", readiness.sinceFaultMs());
            QCOMPARE(postStatus(client), 200);
            QVERIFY(stopService(service));
            // The refused countdown never reached the file.
            QCOMPARE(storedCountdowns(database), 2);
        }
        qInfo("the slowest probe took %lld ms", readiness.slowestMs());
        QVERIFY2(readiness.slowestMs() < 1000, qPrintable(QString::number(readiness.slowestMs())));
    }

    // A full disk: /readyz fails while the file system has no room, and the service takes writes
    // again once room is made, without a restart.
    void readinessFollowsAFullDisk() {
        const QString problem = privateMountsProblem();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        QProcess service;
        const int port =
            startService(service, "unshare",
                         onSmallDisk(directory.path(), "8m",
                                     {NORTAVEL_SERVICE_EXECUTABLE, "--port", "0", "--database",
                                      directory.filePath("countdowns.db")}));
        QVERIFY(port != 0);
        const auto stop = qScopeGuard([&service] { stopService(service); });
        httplib::Client client("127.0.0.1", port);
        ReadinessWatch readiness(port);
        QCOMPARE(readiness.status(), 200);
        QCOMPARE(postStatus(client), 200);

        // The service's small disk, seen through its own root.
        QFile filler(
            QString("/proc/%1/root%2/filler").arg(service.processId()).arg(directory.path()));
        QVERIFY2(filler.open(QIODevice::WriteOnly), qPrintable(filler.errorString()));
        const QByteArray block(64 * 1024, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        readiness.faultMade();
        QTRY_COMPARE_WITH_TIMEOUT(readiness.status(), 503, 30000);
        qInfo("/readyz turned 503 %lld ms after the disk filled", readiness.sinceFaultMs());
        const Probe failing = readiness.probe();
        QCOMPARE(failing.retryAfter, QByteArray("5"));
        QVERIFY(failing.healthJson);
        QCOMPARE(postStatus(client), 507);

        readiness.faultMade();
        QVERIFY(filler.remove());
        QTRY_COMPARE_WITH_TIMEOUT(readiness.status(), 200, 30000);
        qInfo("/readyz turned 200 %lld ms after room was made", readiness.sinceFaultMs());
        QCOMPARE(postStatus(client), 200);
        qInfo("the slowest probe took %lld ms", readiness.slowestMs());
        QVERIFY2(readiness.slowestMs() < 1000, qPrintable(QString::number(readiness.slowestMs())));
    }

    // SQLite opens a file it may not write read-only, without a word; the service refuses to
    // start on it instead of failing every countdown later.
    void refusesADatabaseItCannotWrite() {
        QVERIFY2(::geteuid() == 0, "this test needs root, for setpriv");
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
