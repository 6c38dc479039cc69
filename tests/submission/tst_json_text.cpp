#include "submission/json_text.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

class JsonTextTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decodesAnyJsonValue_data();
    void decodesAnyJsonValue();
    void rejectsTextThatIsNotOneJsonValue_data();
    void rejectsTextThatIsNotOneJsonValue();
    void writesCompactJson_data();
    void writesCompactJson();
};

void JsonTextTest::decodesAnyJsonValue_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QJsonValue>("value");

    QTest::newRow("object") << R"({"error":"x"})" << QJsonValue(QJsonObject{{"error", "x"}});
    QTest::newRow("array") << "[1,2]" << QJsonValue(QJsonArray{1, 2});
    QTest::newRow("empty array") << "[]" << QJsonValue(QJsonArray{});
    QTest::newRow("string") << R"("oops")" << QJsonValue("oops");
    QTest::newRow("number") << "42" << QJsonValue(42);
    QTest::newRow("true") << "true" << QJsonValue(true);
    QTest::newRow("null") << "null" << QJsonValue(QJsonValue::Null);
    QTest::newRow("blanks around") << " \r\n\t42 \n" << QJsonValue(42);
    QTest::newRow("non-ASCII string") << u"\"caf\u00e9\""_qs << QJsonValue(u"caf\u00e9"_qs);
}

void JsonTextTest::decodesAnyJsonValue() {
    QFETCH(QString, text);
    QFETCH(QJsonValue, value);
    QCOMPARE(submission::parseJsonText(text), value);
}

void JsonTextTest::rejectsTextThatIsNotOneJsonValue_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("description");

    QTest::newRow("empty") << ""
                           << "illegal value";
    QTest::newRow("only blanks") << "  "
                                 << "illegal value";
    QTest::newRow("two values") << "1,2"
                                << "garbage at the end of the document";
    QTest::newRow("two values with comma") << R"("a", "b")"
                                           << "garbage at the end of the document";
    QTest::newRow("closing then opening bracket") << "1],[2"
                                                  << "garbage at the end of the document";
    QTest::newRow("stray closing bracket") << "[1]]"
                                           << "garbage at the end of the document";
    QTest::newRow("two values with blank") << "1 2"
                                           << "missing value separator";
    QTest::newRow("HTML") << "<html></html>"
                          << "illegal number";
    QTest::newRow("unterminated object") << R"({"error":"x")"
                                         << "unterminated object";
    QTest::newRow("single quotes") << "'x'"
                                   << "illegal number";
}

void JsonTextTest::rejectsTextThatIsNotOneJsonValue() {
    QFETCH(QString, text);
    QFETCH(QString, description);
    try {
        submission::parseJsonText(text);
        QFAIL("the text was accepted");
    } catch (const submission::JsonError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), description);
    }
}

void JsonTextTest::writesCompactJson_data() {
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("string") << QJsonValue("a\"b") << R"("a\"b")";
    QTest::newRow("number") << QJsonValue(42) << "42";
    QTest::newRow("fraction") << QJsonValue(1.5) << "1.5";
    QTest::newRow("false") << QJsonValue(false) << "false";
    QTest::newRow("object") << QJsonValue(QJsonObject{{"code", 7}}) << R"({"code":7})";
    QTest::newRow("array") << QJsonValue(QJsonArray{1, "x"}) << R"([1,"x"])";
}

void JsonTextTest::writesCompactJson() {
    QFETCH(QJsonValue, value);
    QFETCH(QString, text);
    QCOMPARE(submission::compactJsonText(value), text);
}

QTEST_APPLESS_MAIN(JsonTextTest)
#include "tst_json_text.moc"
