#include "service_process.h"

#include <httplib.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <signal.h>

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
        QStringList arguments{"--database", directory.filePath("countdowns.db")};
        QByteArray environmentKey = key;
        if (keyInFile) {
            QFile file(directory.filePath("key"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(key + "\n");
            arguments << "--key-file" << file.fileName();
            environmentKey = QByteArray();
        }
        ServiceProcess service(NORTAVEL_SERVICE_EXECUTABLE, arguments,
                               ServiceProcess::environmentWithKey(environmentKey));
        QVERIFY2(!service.baseUrl().isEmpty(), service.errors().constData());
        const QUrl baseUrl(service.baseUrl());

        {
            httplib::Client client("127.0.0.1", baseUrl.port());
            const auto answer =
                client.Post("/wizard/clockgen-CF_GPT.php", {{"Api-Key", key.toStdString()}},
                            "name_form=n&date_form=2999-01-01&time_form=10%3A00&message_form=m",
                            "application/x-www-form-urlencoded; charset=utf-8");
            QVERIFY(answer);
            QCOMPARE(answer->status, 200);
            QVERIFY(QString::fromStdString(answer->body).startsWith(service.baseUrl()));
            const auto page =
                client.Get(QUrl(QString::fromStdString(answer->body)).path().toStdString());
            QVERIFY(page);
            QCOMPARE(page->status, 200);
        }

        QProcess& process = service.process();
        QCOMPARE(::kill(static_cast<pid_t>(process.processId()), signal), 0);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        const QByteArray output = service.output();
        const QByteArray errors = service.errors();
        QVERIFY2(output.endsWith("Stopped\n"), output.constData());
        QVERIFY(!output.contains(key));
        QVERIFY(!errors.contains(key));
        // One access line per request on standard error, without the form's content.
        const QStringList lines = QString::fromUtf8(errors).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        for (const char* pattern : {"^POST /wizard/clockgen-CF_GPT\\.php 200 [0-9.]+ ms$",
                                    "^GET /countdown/[0-9a-f]{32} 200 [0-9.]+ ms$"}) {
            QVERIFY2(lines.indexOf(QRegularExpression(pattern)) >= 0, errors.constData());
        }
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
        service.setProcessEnvironment(ServiceProcess::environmentWithKey(key));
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
