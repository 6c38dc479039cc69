/*
 * Checks how one access record is written as a line of text and as a JSON object. Tables supply
 * the parts that vary, while record() fixes the time, method and duration, so that the expected
 * lines can be constants. The text test compares whole lines; the JSON tests parse the line first
 * and compare its members.
 */
#include "http/access_log.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// The texts are views, so what they point to must outlive their use. The tests build their
// temporary strings in the same expression that calls accessLogLine, which keeps them alive until
// the line is made. The 1234 microseconds appear as 1.234 ms.
service::AccessRecord record(std::string_view path, int status, std::string_view requestId,
                             std::string_view key = {}) {
    using namespace std::chrono;
    // 2027-01-02 08:30:00.123 UTC
    return {system_clock::time_point(milliseconds(1798878600123)),
            "GET",
            path,
            status,
            microseconds(1234),
            requestId,
            key};
}

} // namespace

class AccessLogTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writesText_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("requestId");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("withTime");
        QTest::addColumn<QString>("line");

        QTest::newRow("plain") << QByteArray("/healthz") << 200 << QByteArray("0f3a9c1e52b4d816")
                               << QByteArray() << false
                               << "GET /healthz 200 1.234 ms 0f3a9c1e52b4d816 -";
        // Status 0 stands for a request without an answer. It is written as "-", as are an empty
        // request id and an empty key, so each line keeps the same number of fields.
        QTest::newRow("no answer, no id") << QByteArray("/x") << 0 << QByteArray() << QByteArray()
                                          << false << "GET /x - 1.234 ms - -";
        QTest::newRow("with its time")
            << QByteArray("/x") << 404 << QByteArray("id") << QByteArray() << true
            << "2027-01-02T08:30:00.123Z GET /x 404 1.234 ms id -";
        // The line break (0x0A) becomes %0A, so a record stays on one line, and a space becomes
        // %20, so fields can still be split at spaces. Escaping % itself as %25 keeps a literal
        // "%0A" in a path distinct from an escaped line break.
        QTest::newRow("control bytes and % escaped")
            << QByteArray("/a\nb%\x1b") << 404 << QByteArray("i d") << QByteArray("k y") << false
            << "GET /a%0Ab%25%1B 404 1.234 ms i%20d k%20y";
        QTest::newRow("a key's name last")
            << QByteArray("/p") << 200 << QByteArray("id") << QByteArray("alice") << false
            << "GET /p 200 1.234 ms id alice";
    }

    void writesText() {
        QFETCH(QByteArray, path);
        QFETCH(int, status);
        QFETCH(QByteArray, requestId);
        QFETCH(QByteArray, key);
        QFETCH(bool, withTime);
        QFETCH(QString, line);
        QCOMPARE(QString::fromStdString(service::accessLogLine(
                     record(path.toStdString(), status, requestId.toStdString(), key.toStdString()),
                     service::AccessLogFormat::text, withTime)),
                 line);
    }

    // A hostile path cannot break the JSON object, and reads back as the text line writes it.
    void writesJson_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("logged");
        QTest::newRow("plain") << QByteArray("/healthz") << "/healthz";
        // The path tries to close its string and add a member "x". Quotes become %22 and the
        // backslash %5C, while commas and colons stay as they are.
        QTest::newRow("quote and backslash")
            << QByteArray("/a\"b\\c\",\"x\":\"y") << "/a%22b%5Cc%22,%22x%22:%22y";
        QTest::newRow("non-ASCII and a line break") << QByteArray("/\xC3\xA9\n") << "/%C3%A9%0A";
    }

    void writesJson() {
        QFETCH(QByteArray, path);
        QFETCH(QString, logged);
        const std::string line = service::accessLogLine(
            record(path.toStdString(), 200, "a\"b", "b\"ob"), service::AccessLogFormat::json, true);
        QJsonParseError error;
        const QJsonObject object =
            QJsonDocument::fromJson(QByteArray::fromStdString(line), &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, line.c_str());
        // Exactly the seven members compared below: nothing in the path, id or key has added
        // another.
        QCOMPARE(object.size(), 7);
        QCOMPARE(object["path"].toString(), logged);
        QCOMPARE(object["time"].toString(), QString("2027-01-02T08:30:00.123Z"));
        QCOMPARE(object["method"].toString(), QString("GET"));
        QCOMPARE(object["status"].toInt(), 200);
        QCOMPARE(object["duration_ms"].toDouble(), 1.234);
        QCOMPARE(object["request_id"].toString(), QString("a%22b"));
        QCOMPARE(object["key"].toString(), QString("b%22ob"));
    }

    void writesNoAnswerAsNullInJson() {
        const QJsonObject object =
            QJsonDocument::fromJson(
                QByteArray::fromStdString(service::accessLogLine(
                    record("/x", 0, ""), service::AccessLogFormat::json, false)))
                .object();
        QVERIFY(object["status"].isNull());
        QVERIFY(object["request_id"].isNull());
        QVERIFY(object["key"].isNull());
        // Without its time the member is left out altogether, whereas a missing status, id or key
        // is present as null.
        QVERIFY(!object.contains("time"));
    }
};

QTEST_GUILESS_MAIN(AccessLogTest)
#include "tst_access_log.moc"
