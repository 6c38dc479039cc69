#include <httplib.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <signal.h>

namespace {

constexpr const char* keyVariable = "NORTAVEL_SERVICE_API_KEY";

QProcessEnvironment environmentWithKey(const QByteArray& key) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(keyVariable);
    if (!key.isNull()) {
        environment.insert(keyVariable, QString::fromUtf8(key));
    }
    return environment;
}

} // namespace

// The real executable, as a child process on a free port of 127.0.0.1.
class ServiceProcessTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void servesAndStopsOnSignal_data() {
        QTest::addColumn<bool>("keyInFile");
        QTest::addColumn<int>("signal");

        QTest::newRow("key from the environment, SIGTERM") << false << SIGTERM;
        QTest::newRow("key from a file, SIGINT") << true << SIGINT;
    }

    void servesAndStopsOnSignal() {
        QFETCH(bool, keyInFile);
        QFETCH(int, signal);
        const QByteArray key =
            "sesame" + QByteArray::number(QRandomGenerator::global()->generate());

        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        QStringList arguments{"--port", "0", "--database", directory.filePath("countdowns.db")};
        QProcess service;
        if (keyInFile) {
            QFile file(directory.filePath("key"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(key + "\n");
            arguments << "--key-file" << file.fileName();
            service.setProcessEnvironment(environmentWithKey({}));
        } else {
            service.setProcessEnvironment(environmentWithKey(key));
        }
        service.start(NORTAVEL_SERVICE_EXECUTABLE, arguments);
        QVERIFY(service.waitForStarted());

        QByteArray output;
        while (!output.contains('\n')) {
            QVERIFY2(service.waitForReadyRead(30000), service.readAllStandardError().constData());
            output += service.readAllStandardOutput();
        }
        const auto listening =
            QRegularExpression("^Listening on (http://127\\.0\\.0\\.1:(\\d+))").match(output);
        QVERIFY2(listening.hasMatch(), output.constData());

        {
            httplib::Client client("127.0.0.1", listening.captured(2).toInt());
            const auto answer =
                client.Post("/wizard/clockgen-CF_GPT.php", {{"Api-Key", key.toStdString()}},
                            "name_form=n&date_form=2999-01-01&time_form=10%3A00&message_form=m",
                            "application/x-www-form-urlencoded; charset=utf-8");
            QVERIFY(answer);
            QCOMPARE(answer->status, 200);
            QVERIFY(QString::fromStdString(answer->body).startsWith(listening.captured(1)));
            const auto page =
                client.Get(QUrl(QString::fromStdString(answer->body)).path().toStdString());
            QVERIFY(page);
            QCOMPARE(page->status, 200);
        }

        QCOMPARE(::kill(static_cast<pid_t>(service.processId()), signal), 0);
        QVERIFY(service.waitForFinished(30000));
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.exitCode(), 0);
        output += service.readAllStandardOutput();
        const QByteArray errors = service.readAllStandardError();
        QVERIFY2(output.endsWith("Stopped\n"), output.constData());
        QVERIFY(!output.contains(key));
        QVERIFY(!errors.contains(key));
    }

    void refusesToStart_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("key"); // null: the variable is not set
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");

        QTest::newRow("key on the command line")
            << QStringList{"--port", "0", "--key", "abcdefg"} << QByteArray("abcdefg") << 2
            << "never taken from the command line";
        QTest::newRow("no key anywhere")
            << QStringList{"--port", "0"} << QByteArray() << 1 << "no API key";
        QTest::newRow("every address without a public URL")
            << QStringList{"--listen", "0.0.0.0", "--port", "0"} << QByteArray("abcdefg") << 2
            << "--public-url";
    }

    void refusesToStart() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, key);
        QFETCH(int, exitCode);
        QFETCH(QString, error);

        QProcess service;
        service.setProcessEnvironment(environmentWithKey(key));
        service.start(NORTAVEL_SERVICE_EXECUTABLE, arguments);
        QVERIFY(service.waitForFinished(30000));
        QCOMPARE(service.exitCode(), exitCode);
        const QByteArray errors = service.readAllStandardError();
        QVERIFY2(QString::fromUtf8(errors).contains(error), errors.constData());
        QVERIFY(!errors.contains("abcdefg"));
        QVERIFY(service.readAllStandardOutput().isEmpty());
    }
};

QTEST_GUILESS_MAIN(ServiceProcessTest)
#include "tst_service_process.moc"
