/*
 * Starts eight service processes against one temporary PostgreSQL server and checks them from
 * outside, through their output, HTTP and SQL. The port that each process prints is what the later
 * requests are sent to, so the output is read before them. The SQL checks go through the server
 * object in both rows, even when the instances were given the pool's URI. The lock checks run
 * while the instances are still up, and the shutdown comes last.
 */
#include "service_process.h"
#include "store/schema_migrations.h"
#include "temporary_pgbouncer.h"
#include "temporary_postgres.h"

#include <httplib.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace {

constexpr const char* key = "pgbouncer-test-key";
constexpr int instances = 8;
const std::string form = "name_form=n&date_form=2999-01-01&time_form=10%3A00&message_form=m";

} // namespace

// Instances that start at once on a new database, straight or through pgbouncer in transaction
// mode (where one transaction's statements share a server connection, and nothing else does):
// all of them start, the schema is made once, no advisory lock is left behind, and requests work.
class ServicePgbouncerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void instancesStartTogether_data() {
        QTest::addColumn<bool>("throughPgbouncer");
        QTest::newRow("straight to PostgreSQL") << false;
        QTest::newRow("through pgbouncer") << true;
    }

    void instancesStartTogether() {
        QFETCH(bool, throughPgbouncer);

        TemporaryPostgres server;
        QVERIFY2(!server.uri().isEmpty(), qPrintable(server.error()));
        // Declared after the server, so destroyed before it; stays null in the direct row.
        std::unique_ptr<TemporaryPgbouncer> pool;
        QString uri = server.uri();
        if (throughPgbouncer) {
            pool = std::make_unique<TemporaryPgbouncer>(server);
            QVERIFY2(!pool->uri().isEmpty(), qPrintable(pool->error()));
            uri = pool->uri();
        }

        QElapsedTimer timer;
        timer.start();
        std::vector<std::unique_ptr<QProcess>> started;
        // Nothing in this loop waits for a process, so the startups overlap; waiting here would
        // let the first instance make the schema alone.
        for (int i = 0; i < instances; ++i) {
            auto process = std::make_unique<QProcess>();
            process->setProcessEnvironment(ServiceProcess::environmentWithKey(key));
            // Port 0 has the system pick a free port, so the eight cannot collide.
            process->start(NORTAVEL_SERVICE_EXECUTABLE, {"--port", "0", "--database", uri});
            started.push_back(std::move(process));
        }
        const QRegularExpression listening("^Listening on \\S+ \\(port (\\d+)\\)");
        std::vector<int> ports;
        for (const auto& process : started) {
            QByteArray output;
            // One read may bring only part of a line. On a timeout or an early exit the loop ends,
            // the match fails and the process's standard error is shown.
            while (!output.contains('\n') && process->waitForReadyRead(60000)) {
                output += process->readAllStandardOutput();
            }
            const QRegularExpressionMatch match = listening.match(QString::fromUtf8(output));
            QVERIFY2(match.hasMatch(), process->readAllStandardError().constData());
            ports.push_back(match.captured(1).toInt());
        }
        qInfo("%d instances started in %lld ms", instances, timer.elapsed());

        // PostgreSQL frees a session's advisory locks when the session ends, so this must be asked
        // before the instances stop.
        QCOMPARE(server.query("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'"),
                 QByteArray("0\n"));
        QCOMPARE(server.query(service::schemaVersionSelect),
                 QString("%1|1\n").arg(service::serviceSchemaVersion()).toUtf8());

        // Each instance makes a countdown, and the next one shows its page.
        for (int i = 0; i < instances; ++i) {
            httplib::Client maker("127.0.0.1", ports[i]);
            maker.set_read_timeout(30, 0);
            const auto made = maker.Post("/wizard/clockgen-CF_GPT.php", {{"Api-Key", key}}, form,
                                         "application/x-www-form-urlencoded");
            QVERIFY(made);
            QCOMPARE(made->status, 200);
            const QString path = QUrl(QString::fromStdString(made->body).trimmed()).path();
            QVERIFY2(path.startsWith("/countdown/"), made->body.c_str());
            // The last instance wraps round: for i = 7, (7 + 1) % 8 is 0. A page served by another
            // process must come from the shared database, not the maker's memory.
            httplib::Client viewer("127.0.0.1", ports[(i + 1) % instances]);
            viewer.set_read_timeout(30, 0);
            const auto page = viewer.Get(path.toStdString());
            QVERIFY(page);
            QCOMPARE(page->status, 200);
        }
        QCOMPARE(server.query("SELECT count(*) FROM countdowns"),
                 QString("%1\n").arg(instances).toUtf8());
        QCOMPARE(server.query("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'"),
                 QByteArray("0\n"));

        // All are signalled before any is waited for, so the shutdowns overlap. A process killed
        // by the signal itself would report CrashExit.
        for (const auto& process : started) {
            process->terminate();
        }
        for (const auto& process : started) {
            QVERIFY(process->waitForFinished(30000));
            QCOMPARE(process->exitStatus(), QProcess::NormalExit);
            QCOMPARE(process->exitCode(), 0);
        }
    }
};

QTEST_GUILESS_MAIN(ServicePgbouncerTest)
#include "tst_service_pgbouncer.moc"
