/*
 * Pins down the JSON reader and writer on their own, without an application object. parseJsonText
 * gets a text and must either return the equal QJsonValue or throw a JsonError; compactJsonText
 * goes the other way. The error table compares whole messages, positions included, so a change of
 * wording or of counting shows up as a failure. A column is the number of UTF-8 bytes read on the
 * line, and a premature end of input counts as one more.
 */
#include "submission/json_text.h"

#include <QJsonArray>
#include <QJsonDocument>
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
    // The last two escapes are a surrogate pair for one character: in hexadecimal, 10000 + 3D *
    // 400 + 200 = 1F600.
    QTest::newRow("escapes") << R"("\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")"
                             << QJsonValue(u"\"\\/\b\f\n\r\t\u00e9\U0001F600"_qs);
    QTest::newRow("numbers") << "[0,-0.5,1e3,1E-2,12345678901]"
                             << QJsonValue(QJsonArray{0, -0.5, 1000, 0.01, 12345678901LL});
    QTest::newRow("byte-order mark at the very start ignored")
        << u"\ufeff{\"error\":\"x\"}"_qs << QJsonValue(QJsonObject{{"error", "x"}});
    QTest::newRow("byte-order mark at the start of a string kept")
        << u"\"\ufeffx\""_qs << QJsonValue(u"\ufeffx"_qs);
    QTest::newRow("byte-order mark in a key kept")
        << u"{\"\ufefferror\":1}"_qs << QJsonValue(QJsonObject{{u"\ufefferror"_qs, 1}});
    QTest::newRow("repeated member, the last counts")
        << R"({"error":"a","error":"b"})" << QJsonValue(QJsonObject{{"error", "b"}});
    // The deepest nesting accepted; 513 levels are refused below. The expected value comes from
    // Qt's own parser, and had that failed, array() would be empty and the comparison would not
    // hold.
    QTest::newRow("512 levels")
        << QString(512, u'[') + QString(512, u']')
        << QJsonValue(QJsonDocument::fromJson(QByteArray(512, '[') + QByteArray(512, ']')).array());
}

void JsonTextTest::decodesAnyJsonValue() {
    QFETCH(QString, text);
    QFETCH(QJsonValue, value);
    QCOMPARE(submission::parseJsonText(text), value);
}

void JsonTextTest::rejectsTextThatIsNotOneJsonValue_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("description");

    const QString valueError = QStringLiteral("parse error at line 1, column %1: syntax error "
                                              "while parsing value - %2");
    const QString noValue = QStringLiteral("unexpected end of input; expected '[', '{', or a "
                                           "literal");
    QTest::newRow("empty") << "" << valueError.arg(1).arg(noValue);
    QTest::newRow("only blanks") << "  " << valueError.arg(3).arg(noValue);
    // Put in brackets, this text would be the valid array [1,2]. As it stands the value ends after
    // the 1, and the comma at column 2 is the error.
    QTest::newRow("two values") << "1,2"
                                << valueError.arg(2).arg("unexpected ','; expected end of input");
    QTest::newRow("closing then opening bracket")
        << "1],[2" << valueError.arg(2).arg("unexpected ']'; expected end of input");
    QTest::newRow("two values with blank")
        << "1 2" << valueError.arg(3).arg("unexpected number literal; expected end of input");
    QTest::newRow("HTML") << "<html></html>"
                          << valueError.arg(1).arg("invalid literal; last read: '<'");
    // The text has 12 bytes, so its end is met at column 13. The string is complete but the brace
    // still open, hence the expected '}'.
    QTest::newRow("unterminated object")
        << R"({"error":"x")"
        << "parse error at line 1, column 13: syntax error while parsing object - unexpected end "
           "of input; expected '}'";
    QTest::newRow("single quotes")
        << "'x'" << valueError.arg(1).arg("invalid literal; last read: '''");
    QTest::newRow("unknown escape")
        << R"({"error":"a\qb"})"
        << valueError.arg(13).arg(
               R"(invalid string: forbidden character after backslash; last read: '"a\q')");
    QTest::newRow("raw control character in a string")
        << "\"a\u0001\""
        << valueError.arg(3).arg("invalid string: control character U+0001 (SOH) must be "
                                 "escaped to \\u0001; last read: '\"a<U+0001>'");
    QTest::newRow("raw line break in a string")
        << "\"a\nb\""
        << QStringLiteral("parse error at line 2, column 0: syntax error while parsing value - %1")
               .arg("invalid string: control character U+000A (LF) "
                    "must be escaped to \\u000A or \\n; last read: "
                    "'\"a<U+000A>'");
    QTest::newRow("fraction without integer part")
        << ".5" << valueError.arg(1).arg("invalid literal; last read: '.'");
    QTest::newRow("point without fraction")
        << "1."
        << valueError.arg(3).arg("invalid number; expected digit after '.'; last read: '1.'");
    QTest::newRow("minus without integer part")
        << "-.5"
        << valueError.arg(2).arg("invalid number; expected digit after '-'; last read: '-.'");
    QTest::newRow("leading zero") << "01"
                                  << valueError.arg(2).arg(
                                         "unexpected number literal; expected end of input");
    // Column 8 is the closing quote, found where the second half of the pair had to begin: the
    // opening quote is 1, the escape 2 to 7.
    QTest::newRow("lone surrogate escape")
        << R"("\ud800")"
        << valueError.arg(8).arg("invalid string: surrogate U+D800..U+DBFF must be followed by "
                                 "U+DC00..U+DFFF; last read: '\"\\ud800\"'");
    // The syntax is right but the value exceeds the range of double, about 1.8e308, so the message
    // is of another form and has no position.
    QTest::newRow("number too large") << "1e400"
                                      << "number overflow parsing '1e400'";
    // The first mark is skipped but its three bytes count, so the second starts at column 4.
    // Reading stops after its first byte, which alone is no character and shows as U+FFFD.
    QTest::newRow("second byte-order mark")
        << u"\ufeff\ufeff{}"_qs
        << valueError.arg(4).arg(u"invalid literal; last read: '\ufeff\ufffd'"_qs);
    QTest::newRow("byte-order mark after a blank")
        << u" \ufeff{}"_qs << valueError.arg(2).arg(u"invalid literal; last read: ' \ufffd'"_qs);
    QTest::newRow("513 levels") << QString(513, u'[') + QString(513, u']')
                                << "values nested deeper than 512 levels";
}

void JsonTextTest::rejectsTextThatIsNotOneJsonValue() {
    QFETCH(QString, text);
    QFETCH(QString, description);
    try {
        // Only a JsonError counts as a rejection; an exception of an unrelated type passes this
        // handler and fails the test.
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
