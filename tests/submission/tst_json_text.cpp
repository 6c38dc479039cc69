/*
 * Runs parseJsonMember over tables of texts and compares what it reports: the type of the whole
 * text, the type of one top-level member and that member's text, or the message of the JsonError
 * it throws. For values inside the member, a row gives a QJsonValue and helpers turn it into the
 * compact JSON that Qt writes, so the parser must agree with Qt on key order, number format and
 * escaping. Qt Test calls a slot ending in _data first, then the test slot of that name once per
 * row.
 */
#include "submission/json_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using submission::JsonMember;
using submission::parseJsonMember;

// addColumn and QFETCH carry values through Qt's metatype system, and the table for
// findsTheTopLevelMember has columns of this enum.
Q_DECLARE_METATYPE(QJsonValue::Type)

namespace {
// The member name handed to the parser. The test that wraps a value in an object spells the same
// name out in its text, so the two must change together.
const QString error = QStringLiteral("error");

// The value as Qt writes it in compact JSON.
QString qtJson(const QJsonValue& value) {
    // QJsonDocument holds an object or an array, not a bare value, so the value goes into an array
    // of one and the brackets are cut off again: 42 becomes [42], four bytes, of which the two
    // from index 1 remain.
    const QByteArray json = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.sliced(1, json.size() - 2));
}

// The dialog's text for a value as Qt's own types hold it: a string as it is, anything else in
// compact JSON.
QString qtText(const QJsonValue& value) {
    // Quotes and escapes are dropped only when the string is the value itself; strings inside an
    // array or object keep theirs through qtJson.
    return value.isString() ? value.toString() : qtJson(value);
}

using Members = QList<std::pair<QString, QJsonValue>>;

// The object Qt builds from the members inserted in the order of the text.
QJsonObject insertedInTextOrder(const Members& members) {
    QJsonObject object;
    // insert() replaces the value of a key that is already there, so the last of repeated members
    // stays.
    for (const auto& [key, value] : members)
        object.insert(key, value);
    return object;
}

// Keeps the order given and repeated keys, neither of which a QJsonObject can hold, so the text is
// joined by hand. Keys pass through qtJson as well, which adds their quotes and escapes.
QString objectText(const Members& members) {
    QStringList texts;
    for (const auto& [key, value] : members)
        texts << qtJson(key) + u':' + qtJson(value);
    return u'{' + texts.join(u',') + u'}';
}
} // namespace

class JsonTextTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void givesTheMembersValueAsQtWritesIt_data();
    void givesTheMembersValueAsQtWritesIt();
    void findsTheTopLevelMember_data();
    void findsTheTopLevelMember();
    void rejectsTextThatIsNotOneJsonValue_data();
    void rejectsTextThatIsNotOneJsonValue();
};

void JsonTextTest::givesTheMembersValueAsQtWritesIt_data() {
    // Only the member's value; the test puts the object around it.
    QTest::addColumn<QString>("text");
    // As Qt's types hold the value, from nlohmann's integers, unsigned integers and doubles.
    QTest::addColumn<QJsonValue>("value");

    QTest::newRow("object") << R"({"code":7})" << QJsonValue(QJsonObject{{"code", 7}});
    QTest::newRow("empty object") << "{}" << QJsonValue(QJsonObject{});
    QTest::newRow("empty objects inside")
        << R"([{},{"a":{}}])"
        << QJsonValue(QJsonArray{QJsonObject{}, QJsonObject{{"a", QJsonObject{}}}});
    QTest::newRow("array") << R"([1,"x"])" << QJsonValue(QJsonArray{1, "x"});
    QTest::newRow("empty array") << "[]" << QJsonValue(QJsonArray{});
    // Blanks between tokens must not reach the member's text: the expected value is written as
    // [1,{"a":[]}].
    QTest::newRow("blanks inside") << " [ 1 , { \"a\" : [ ] } ] "
                                   << QJsonValue(QJsonArray{1, QJsonObject{{"a", QJsonArray{}}}});
    QTest::newRow("string") << R"("oops")" << QJsonValue("oops");
    QTest::newRow("number") << "42" << QJsonValue(42);
    QTest::newRow("true") << "true" << QJsonValue(true);
    QTest::newRow("false") << "false" << QJsonValue(false);
    QTest::newRow("null") << "null" << QJsonValue(QJsonValue::Null);
    QTest::newRow("non-ASCII string") << u"\"caf\u00e9\""_qs << QJsonValue(u"caf\u00e9"_qs);
    // The _qs literal knows its length, so the U+0000 in the middle does not end the string.
    const QString escaped = u"\"\\/\b\f\n\r\t\u0000\u0001\u001f\u007f\u00e9\U0001F600"_qs;
    const QString escapes = R"("\"\\\/\b\f\n\r\t\u0000\u0001\u001F\u007f\u00e9\ud83d\ude00")";
    QTest::newRow("escapes") << escapes << QJsonValue(escaped);
    QTest::newRow("escapes in a string inside")
        << u'[' + escapes + u']' << QJsonValue(QJsonArray{escaped});
    QTest::newRow("escapes in a key")
        << u"{"_qs + escapes + u":1}"_qs << QJsonValue(QJsonObject{{escaped, 1}});
    // -0 is expected as the integer 0, while -0.0, with its fraction, is expected as a double.
    QTest::newRow("numbers") << "[0,-0,-0.0,-0.5,1.0,1.5,1e3,1E-2,12345678901,0.1,5e-324,1.5e300]"
                             << QJsonValue(QJsonArray{0, 0, -0.0, -0.5, 1.0, 1.5, 1000.0, 0.01,
                                                      12345678901LL, 0.1, 5e-324, 1.5e300});
    // Qt holds a whole double of up to 53 bits as an integer and writes it without exponent.
    QTest::newRow("whole doubles")
        << "[1e15,-1e15,9007199254740992.0,9007199254740994.0,-9007199254740994.0,1e20]"
        << QJsonValue(QJsonArray{1e15, -1e15, 9007199254740992.0, 9007199254740994.0,
                                 -9007199254740994.0, 1e20});
    // The first two numbers are the ends of qint64 and must keep all their digits. The other two
    // lie above it, the third by just one, and QJsonValue has no unsigned integer, so they are
    // expected as doubles.
    QTest::newRow("integer limits")
        << "[9223372036854775807,-9223372036854775808,9223372036854775808,"
           "18446744073709551615]"
        << QJsonValue(QJsonArray{std::numeric_limits<qint64>::max(),
                                 std::numeric_limits<qint64>::min(), 9223372036854775808.0,
                                 18446744073709551615.0});
    // Inside quotes the mark is content. Only one at the very start of the whole text is skipped,
    // as the table of findsTheTopLevelMember shows.
    QTest::newRow("byte-order mark at the start of a string kept")
        << u"\"\ufeffx\""_qs << QJsonValue(u"\ufeffx"_qs);
    QTest::newRow("byte-order mark at the start of a string inside kept")
        << u"[\"\ufeffx\"]"_qs << QJsonValue(QJsonArray{u"\ufeffx"_qs});
    QTest::newRow("byte-order mark in a key kept")
        << u"{\"\ufeffa\":1}"_qs << QJsonValue(QJsonObject{{u"\ufeffa"_qs, 1}});
    QTest::newRow("repeated member inside, the last counts")
        << R"({"a":1,"b":2,"a":3})" << QJsonValue(QJsonObject{{"a", 3}, {"b", 2}});
    // The later object replaces the earlier one and is not merged into it: "x" and everything
    // below it must be gone, leaving {"y":2}.
    QTest::newRow("repeated member inside, objects")
        << R"({"a":{"x":[{"z":1}]},"b":{"c":{}},"a":{"y":2}})"
        << QJsonValue(
               QJsonObject{{"a", QJsonObject{{"y", 2}}}, {"b", QJsonObject{{"c", QJsonObject{}}}}});
    // The text has "b" before "a", "d" before "c" and "f" before "e", so the keys must be put in
    // order at each depth, also in objects inside arrays.
    QTest::newRow("nested objects")
        << R"([{"b":{"d":1,"c":[{"f":1,"e":2}]},"a":[]},{"b":0,"a":1}])"
        << QJsonValue(QJsonArray{
               QJsonObject{{"a", QJsonArray{}},
                           {"b", QJsonObject{{"c", QJsonArray{QJsonObject{{"e", 2}, {"f", 1}}}},
                                             {"d", 1}}}},
               QJsonObject{{"a", 1}, {"b", 0}}});
    // Keys of every kind, in an order that is none of theirs: Latin-1 and wider, beyond U+FFFF
    // (before U+E000 in QString order, after it in code points), empty, prefixes of each other,
    // repeated.
    const Members members = {
        {u"\ue000"_qs, 1},   {u"b"_qs, 2},           {u"\U0001F600"_qs, 3},  {u""_qs, 4},
        {u"ab"_qs, 5},       {u"\u00e9"_qs, 6},      {u"a"_qs, 7},           {u"B"_qs, 8},
        {u"\uffff"_qs, 9},   {u"\u0100"_qs, 10},     {u"aa"_qs, 11},         {u"\u00ff"_qs, 12},
        {u"ab"_qs, 13},      {u"~"_qs, 14},          {u"\u007f"_qs, 15},     {u"\u0080"_qs, 16},
        {u"\ud7ff"_qs, 17},  {u"\U00010000"_qs, 18}, {u"\U0010FFFF"_qs, 19}, {u"a"_qs, 20},
        {u"\ud7ffa"_qs, 21}, {u"\uefff"_qs, 22}};
    QTest::newRow("keys of every kind in any order")
        << objectText(members) << QJsonValue(insertedInTextOrder(members));
    // A thousand keys that arrive in reverse number order. The expected order is that of strings,
    // not numbers: k10 comes before k2.
    Members descending;
    for (int i = 999; i >= 0; --i)
        descending.append({QStringLiteral("k%1").arg(i), i});
    QTest::newRow("keys in descending order")
        << objectText(descending) << QJsonValue(insertedInTextOrder(descending));
    // With the object around it, 512 levels.
    QTest::newRow("511 levels")
        << QString(511, u'[') + QString(511, u']')
        << QJsonValue(QJsonDocument::fromJson(QByteArray(511, '[') + QByteArray(511, ']')).array());
    // Each level puts "b" before "a" and opens the next object under "a", so members must be
    // reordered at every depth. The 510 objects, the empty array in the middle and the object the
    // test adds make 512 levels.
    QString objects;
    for (int i = 0; i < 510; ++i)
        objects += QStringLiteral(R"({"b":%1,"a":)").arg(i);
    objects += "[]" + QString(510, u'}');
    QTest::newRow("510 levels of objects")
        << objects << QJsonValue(QJsonDocument::fromJson(objects.toUtf8()).object());
}

void JsonTextTest::givesTheMembersValueAsQtWritesIt() {
    QFETCH(QString, text);
    QFETCH(QJsonValue, value);
    // A row's text 42 is parsed as {"error":42}, so even a row that holds a bare value has an
    // object at the top.
    const JsonMember member = parseJsonMember(u"{\"error\":"_qs + text + u'}', error);
    QCOMPARE(member.topLevel, QJsonValue::Object);
    QCOMPARE(member.type, value.type());
    QCOMPARE(member.text, qtText(value));
}

void JsonTextTest::findsTheTopLevelMember_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QJsonValue::Type>("topLevel");
    QTest::addColumn<QJsonValue::Type>("type");
    QTest::addColumn<QString>("memberText");

    // Undefined stands for a member that was not found, with an empty text. A member that is there
    // but null gives Null and the text "null", so callers can tell the two apart.
    const QJsonValue::Type none = QJsonValue::Undefined;
    const QJsonValue::Type object = QJsonValue::Object;
    QTest::newRow("array") << R"([{"error":"x"}])" << QJsonValue::Array << none << "";
    QTest::newRow("string") << R"("error")" << QJsonValue::String << none << "";
    QTest::newRow("number") << "42" << QJsonValue::Double << none << "";
    QTest::newRow("false") << "false" << QJsonValue::Bool << none << "";
    QTest::newRow("null") << "null" << QJsonValue::Null << none << "";
    QTest::newRow("empty object") << "{}" << object << none << "";
    QTest::newRow("other members only") << R"({"message":"x"})" << object << none << "";
    QTest::newRow("member deeper down")
        << R"({"a":{"error":1},"b":[{"error":2}]})" << object << none << "";
    // The members of the same name with 1 and 2 lie deeper and must be passed over; only the 3 at
    // the top level counts.
    QTest::newRow("member after others") << R"({"a":{"error":1},"b":[{"error":2}],"error":3})"
                                         << object << QJsonValue::Double << "3";
    QTest::newRow("member null") << R"({"error":null})" << object << QJsonValue::Null << "null";
    QTest::newRow("blanks around") << " \r\n\t{\"error\":42} \n"
                                   << object << QJsonValue::Double << "42";
    QTest::newRow("byte-order mark at the very start ignored")
        << u"\ufeff{\"error\":\"x\"}"_qs << object << QJsonValue::String << "x";
    QTest::newRow("byte-order mark in the key makes another key")
        << u"{\"\ufefferror\":1}"_qs << object << none << "";
    QTest::newRow("key written with an escape")
        << R"({"\u0065rror":1})" << object << QJsonValue::Double << "1";
    QTest::newRow("repeated member, the last counts")
        << R"({"error":"a","error":"b"})" << object << QJsonValue::String << "b";
    // Nothing collected for the first object may remain once the later string replaces it, not
    // even with another member in between.
    QTest::newRow("repeated member, an object then text")
        << R"({"error":{"a":1},"x":[],"error":"b"})" << object << QJsonValue::String << "b";
    // The winning object is written with its keys in order, "a" before "b", though the text has
    // them the other way round.
    QTest::newRow("repeated member, text then an object")
        << R"({"error":"b","error":{"b":[1],"a":{}}})" << object << QJsonValue::Object
        << R"({"a":{},"b":[1]})";
    // A null counts as a value here and replaces the string before it.
    QTest::newRow("repeated member, the last null")
        << R"({"error":"b","error":null})" << object << QJsonValue::Null << "null";
}

void JsonTextTest::findsTheTopLevelMember() {
    QFETCH(QString, text);
    QFETCH(QJsonValue::Type, topLevel);
    QFETCH(QJsonValue::Type, type);
    QFETCH(QString, memberText);
    const JsonMember member = parseJsonMember(text, error);
    QCOMPARE(member.topLevel, topLevel);
    QCOMPARE(member.type, type);
    QCOMPARE(member.text, memberText);
}

void JsonTextTest::rejectsTextThatIsNotOneJsonValue_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("description");

    // arg() fills the lowest-numbered marker left, so the first call sets the column and the
    // second the detail. Columns count from 1, and the end of the input counts as one more read:
    // two blanks and then the end give column 3.
    const QString valueError = QStringLiteral("parse error at line 1, column %1: syntax error "
                                              "while parsing value - %2");
    const QString noValue = QStringLiteral("unexpected end of input; expected '[', '{', or a "
                                           "literal");
    QTest::newRow("empty") << "" << valueError.arg(1).arg(noValue);
    QTest::newRow("only blanks") << "  " << valueError.arg(3).arg(noValue);
    QTest::newRow("two values") << "1,2"
                                << valueError.arg(2).arg("unexpected ','; expected end of input");
    QTest::newRow("closing then opening bracket")
        << "1],[2" << valueError.arg(2).arg("unexpected ']'; expected end of input");
    QTest::newRow("two values with blank")
        << "1 2" << valueError.arg(3).arg("unexpected number literal; expected end of input");
    QTest::newRow("HTML") << "<html></html>"
                          << valueError.arg(1).arg("invalid literal; last read: '<'");
    // The text has 12 characters, so the missing brace is noticed at column 13.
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
    // The 0 is a complete number by itself, so the 1 is reported as a second value at column 2.
    QTest::newRow("leading zero") << "01"
                                  << valueError.arg(2).arg(
                                         "unexpected number literal; expected end of input");
    QTest::newRow("lone surrogate escape")
        << R"("\ud800")"
        << valueError.arg(8).arg("invalid string: surrogate U+D800..U+DBFF must be followed by "
                                 "U+DC00..U+DFFF; last read: '\"\\ud800\"'");
    QTest::newRow("number too large") << "1e400"
                                      << "number overflow parsing '1e400'";
    // Columns count UTF-8 bytes. The skipped mark takes three, and the fault is at the fourth, the
    // first byte of the second mark. Cut off there, that byte is no whole character and appears as
    // U+FFFD in the message.
    QTest::newRow("second byte-order mark")
        << u"\ufeff\ufeff{}"_qs
        << valueError.arg(4).arg(u"invalid literal; last read: '\ufeff\ufffd'"_qs);
    QTest::newRow("byte-order mark after a blank")
        << u" \ufeff{}"_qs << valueError.arg(2).arg(u"invalid literal; last read: ' \ufffd'"_qs);
    QTest::newRow("513 levels") << QString(513, u'[') + QString(513, u']')
                                << "values nested deeper than 512 levels";
    // The object adds one level to the 512 arrays. The limit holds for members whose value is not
    // asked for, too.
    QTest::newRow("513 levels in a member not kept")
        << R"({"a":)" + QString(512, u'[') + QString(512, u']') + u'}'
        << "values nested deeper than 512 levels";
    // The wanted member is complete by column 12, yet the rest of the text must still be checked
    // before anything is returned.
    QTest::newRow("fault after the member")
        << R"({"error":"x",})"
        << "parse error at line 1, column 14: syntax error while parsing object key - unexpected "
           "'}'; expected string literal";
}

void JsonTextTest::rejectsTextThatIsNotOneJsonValue() {
    QFETCH(QString, text);
    QFETCH(QString, description);
    try {
        parseJsonMember(text, error);
        // Reached only when the parser returns without throwing.
        QFAIL("the text was accepted");
    } catch (const submission::JsonError& e) {
        // The whole message is compared, position included, so a change in the parser library's
        // wording shows up here.
        QCOMPARE(QString::fromUtf8(e.what()), description);
    }
}

// The tests only call functions and need no event loop, so no application object is created.
QTEST_APPLESS_MAIN(JsonTextTest)
#include "tst_json_text.moc"
