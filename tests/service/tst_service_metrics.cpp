/*
 * Starts one service process with an in-memory store and a metrics listener, sends it a fixed set
 * of requests in initTestCase, and then checks the numbers those requests must have left. The
 * tests share that process and its two ports and compare exact totals, so one more request in the
 * setup, or to the public port from a test, changes what the others see. scrape() fetches the
 * exposition anew at each call and sample() picks one number out of it; promtool is given the same
 * text, and a Prometheus server fetches it by itself.
 */
#include "free_port.h"
#include "raw_http_client.h"
#include "service_process.h"

#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

constexpr const char* key = "metrics-test-key";

// The value of the sample `series` (name and labels, as written) in an exposition; -1 if none.
double sample(const QByteArray& exposition, const QByteArray& series) {
    // The space added to the series keeps a longer name with the same beginning from matching. For
    // "x_total" the line "x_total 3" is cut at 8, which leaves "3". Labels must stand in the order
    // in which they were written.
    for (const QByteArray& line : exposition.split('\n')) {
        if (line.startsWith(series + ' ')) {
            return line.mid(series.size() + 1).toDouble();
        }
    }
    // No count is negative, so a missing series fails the ">= 0" checks as well as the exact ones.
    return -1;
}

} // namespace

// The service's own metrics, on a listener of their own: what it counts, in a form that
// Prometheus's own checker accepts and its server scrapes.
class ServiceMetricsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        m_service = std::make_unique<ServiceProcess>(
            NORTAVEL_SERVICE_EXECUTABLE,
            QStringList{"--in-memory", "--metrics-listen", "127.0.0.1:0"},
            ServiceProcess::environmentWithKey(key));
        QVERIFY2(!m_service->baseUrl().isEmpty(), m_service->errors().constData());
        // The metrics port was asked for as 0, so only this line of output tells which one was
        // taken; the second group holds it.
        const QRegularExpression announced("Metrics on (http://127\\.0\\.0\\.1:(\\d+)/metrics)\\n");
        QTRY_VERIFY(announced.match(QString::fromUtf8(m_service->output())).hasMatch());
        const auto match = announced.match(QString::fromUtf8(m_service->output()));
        m_metricsPort = match.captured(2).toInt();
        m_port = QUrl(m_service->baseUrl()).port();

        httplib::Client client("127.0.0.1", m_port);
        // Three creations: the 3 that the tests expect of the route's count, of the batch sizes
        // and of the query to Prometheus. m_page keeps the path of the last.
        for (const char* name : {"one", "two", "three"}) {
            const auto created =
                client.Post(endpointPath.toStdString(), {{"Api-Key", key}},
                            std::string("name_form=") + name +
                                "&date_form=2999-01-01&time_form=10%3A00&message_form=m",
                            "application/x-www-form-urlencoded");
            QVERIFY(created && created->status == 200);
            m_page = QUrl(QString::fromStdString(created->body)).path().toStdString();
        }
        QVERIFY(client.Get(m_page)->status == 200);
        // This 404 and that of /metrics below both count under route "none", hence the 2 expected
        // there.
        QVERIFY(client.Get("/nothing")->status == 404);
        // The public listener has no metrics.
        QVERIFY(client.Get("/metrics")->status == 404);
        // A header name with a blank in it is not valid HTTP, so the request is written byte by
        // byte. It has to count twice, as a 400 of /healthz and as a malformed refusal.
        RawHttpClient malformed(m_port);
        QVERIFY(malformed.send("GET /healthz HTTP/1.1\r\nHost: h\r\nBad Name: x\r\n\r\n"));
        QCOMPARE(malformed.readAnswers(1, 5s).value(0).status, 400);
    }

    void countsWhatHappened() {
        // Each request's count is in once its answer has gone out, which a scrape may beat.
        QTRY_COMPARE(
            sample(scrape(), "nortavel_http_requests_total{route=\"/healthz\",status=\"400\"}"),
            1.0);
        // One scrape serves all the checks below, so that they compare numbers of the same moment.
        const QByteArray after = scrape();
        QCOMPARE(sample(after, "nortavel_http_requests_total{route=\"/wizard/clockgen-CF_GPT.php\","
                               "status=\"200\"}"),
                 3.0);
        QCOMPARE(
            sample(after, "nortavel_http_requests_total{route=\"/countdown/{id}\",status=\"200\"}"),
            1.0);
        QCOMPARE(sample(after, "nortavel_http_requests_total{route=\"none\",status=\"404\"}"), 2.0);
        QCOMPARE(sample(after, "nortavel_http_refused_total{reason=\"malformed\"}"), 1.0);
        // Batch sizes add up to the three creations however these were grouped; the number of
        // batches is only held to at least one.
        QCOMPARE(sample(after, "nortavel_store_batch_size_sum"), 3.0);
        QVERIFY(sample(after, "nortavel_store_batch_size_count") >= 1.0);
        QCOMPARE(sample(after, "nortavel_http_request_duration_seconds_count{route=\"/countdown/"
                               "{id}\"}"),
                 1.0);
        // Buckets are cumulative, so the one for +Inf equals the count above.
        QCOMPARE(sample(after, "nortavel_http_request_duration_seconds_bucket{route=\"/countdown/"
                               "{id}\",le=\"+Inf\"}"),
                 1.0);
        QVERIFY(sample(after, "nortavel_connections_open") >= 0.0);
        QCOMPARE(sample(after, "nortavel_store_errors_total{kind=\"unavailable\"}"), 0.0);
    }

    void passesPromtool() {
        const QString promtool = QStandardPaths::findExecutable("promtool");
        QVERIFY2(!promtool.isEmpty(), "promtool is missing (scripts/install-deps.sh installs it)");
        QProcess check;
        check.start(promtool, {"check", "metrics"});
        QVERIFY(check.waitForStarted());
        check.write(scrape());
        // promtool reads its standard input to the end, and would wait for more if the channel
        // stayed open.
        check.closeWriteChannel();
        QVERIFY(check.waitForFinished(30000));
        // Any remark fails the test, even with exit code 0, and is shown as the reason.
        const QByteArray said = check.readAllStandardOutput() + check.readAllStandardError();
        QVERIFY2(check.exitCode() == 0 && said.trimmed().isEmpty(), said.constData());
    }

    // A real Prometheus server, scraping every second, reads the countdowns made back.
    void isScrapedByPrometheus() {
        const QString prometheus = QStandardPaths::findExecutable("prometheus");
        QVERIFY2(!prometheus.isEmpty(),
                 "prometheus is missing (scripts/install-deps.sh installs it)");
        // Declared before the process, so that it is removed only after the process object is
        // gone.
        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        QFile configuration(directory.filePath("prometheus.yml"));
        QVERIFY(configuration.open(QIODevice::WriteOnly));
        configuration.write(QStringLiteral("global:\n  scrape_interval: 1s\nscrape_configs:\n"
                                           "  - job_name: nortavel\n    static_configs:\n"
                                           "      - targets: ['127.0.0.1:%1']\n")
                                .arg(m_metricsPort)
                                .toUtf8());
        // Closing writes out what is still buffered, before Prometheus reads the file.
        configuration.close();
        const int port = freePort();
        QProcess server;
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(prometheus, {"--config.file=" + configuration.fileName(),
                                  "--storage.tsdb.path=" + directory.filePath("data"),
                                  QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(port)});
        QVERIFY(server.waitForStarted());
        // Empty until the server answers and has scraped once, which keeps the retry below going.
        // A value comes as a pair of time and text, so element 1 is the count.
        const auto created = [port] {
            httplib::Client client("127.0.0.1", port);
            const auto answer = client.Get(
                "/api/v1/query?query=nortavel_http_requests_total%7Bstatus%3D%22200%22%2C"
                "route%3D%22%2Fwizard%2Fclockgen-CF_GPT.php%22%7D");
            if (!answer || answer->status != 200) {
                return QString();
            }
            const QJsonArray result =
                QJsonDocument::fromJson(QByteArray::fromStdString(answer->body))
                    .object()["data"]
                    .toObject()["result"]
                    .toArray();
            return result.isEmpty() ? QString()
                                    : result[0].toObject()["value"].toArray()[1].toString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(created(), QString("3"), 60000);
        server.terminate();
        QVERIFY(server.waitForFinished(30000));
    }

private:
    QByteArray scrape() {
        httplib::Client client("127.0.0.1", m_metricsPort);
        const auto answer = client.Get("/metrics");
        // An answer of another status or content type gives an empty text, in which sample() finds
        // nothing.
        if (!answer || answer->status != 200 ||
            answer->get_header_value("Content-Type") !=
                "text/plain; version=0.0.4; charset=utf-8") {
            return {};
        }
        return QByteArray::fromStdString(answer->body);
    }

    std::unique_ptr<ServiceProcess> m_service;
    std::string m_page;
    int m_port = 0;
    int m_metricsPort = 0;
};

QTEST_GUILESS_MAIN(ServiceMetricsTest)
#include "tst_service_metrics.moc"
