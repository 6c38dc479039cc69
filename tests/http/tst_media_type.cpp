/*
 * Checks the media type parser on text it must accept and on text it must refuse. An accepted row
 * gives the type, the subtype and the parameters, which a helper flattens into name=value strings
 * so that one comparison covers the whole map. A refused row gives the text alone, since the
 * parser answers it with an empty result. Some rows fix a rule from both sides, such as a tab in
 * quotes, accepted after a backslash and refused without one. The last test looks parameters up by
 * name.
 */
#include "http/media_type.h"

#include <QTest>

using http::parseMediaType;

class MediaTypeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls the slot ending in _data first and then the slot of the same name once for
    // each row, so the two names must change together.
    void parsesValidForms_data();
    void parsesValidForms();
    void rejectsOtherText_data();
    void rejectsOtherText();
    void looksUpParametersWithoutRegardToCase();
};

namespace {
// Parameters as "name=value" in name order, names lower-cased.
QStringList describe(const QMap<QString, QString>& parameters) {
    // A QMap is walked in ascending key order, so the expected lists are sorted by name, whatever
    // order the text has.
    QStringList result;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        result.append(it.key() + u'=' + it.value());
    return result;
}
} // namespace

void MediaTypeTest::parsesValidForms_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("subtype");
    QTest::addColumn<QStringList>("parameters");

    QTest::newRow("type and subtype") << "text/plain"
                                      << "text"
                                      << "plain" << QStringList{};
    QTest::newRow("one parameter") << "text/plain; charset=utf-8"
                                   << "text"
                                   << "plain" << QStringList{"charset=utf-8"};
    QTest::newRow("no blanks") << "text/plain;a=1;b=2"
                               << "text"
                               << "plain" << QStringList{"a=1", "b=2"};
    QTest::newRow("blanks and tabs around") << " \t text/html \t; charset=x\t "
                                            << "text"
                                            << "html" << QStringList{"charset=x"};
    // A line break counts as blank only when a space or tab follows it, as it does in all four
    // places here.
    QTest::newRow("CRLF before blanks") << "\r\n text/plain\r\n\t;\r\n charset=utf-8\r\n "
                                        << "text"
                                        << "plain" << QStringList{"charset=utf-8"};
    QTest::newRow("all token characters") << "application/vnd.a+json; x=!#$%&'*+-.^_`|~09"
                                          << "application"
                                          << "vnd.a+json" << QStringList{"x=!#$%&'*+-.^_`|~09"};
    // Characters beyond ASCII are accepted in the type, the subtype, and parameter names and
    // values alike.
    QTest::newRow("non-ASCII in tokens")
        << u"t\u00e9xt/pl\u00e4in; n\u00e4me=v\u00e4lue"_qs << u"t\u00e9xt"_qs << u"pl\u00e4in"_qs
        << QStringList{u"n\u00e4me=v\u00e4lue"_qs};
    QTest::newRow("quoted value") << "text/plain; charset=\"utf-8\""
                                  << "text"
                                  << "plain" << QStringList{"charset=utf-8"};
    // Inside quotes the semicolon, equals sign and parentheses lose their meaning, and the blank
    // before the closing quote belongs to the value.
    QTest::newRow("quoted separators and blanks") << "a/b; q=\"x; y=(z) \""
                                                  << "a"
                                                  << "b" << QStringList{"q=x; y=(z) "};
    QTest::newRow("empty quoted value") << "a/b; q=\"\""
                                        << "a"
                                        << "b" << QStringList{"q="};
    QTest::newRow("backslash keeps next") << "a/b; q=\"\\x\\\\y\""
                                          << "a"
                                          << "b" << QStringList{"q=x\\y"};
    // The tab and the code 01 are each allowed here because a backslash stands before them. The
    // backslashes themselves are dropped.
    QTest::newRow("backslash keeps control code") << "a/b; q=\"1\\\t2\\\x01\""
                                                  << "a"
                                                  << "b" << QStringList{"q=1\t2\x01"};
    // The parser sees q="x\". The backslash does not escape the quote, so the quote ends the value
    // and the backslash is kept as its last character.
    QTest::newRow("backslash before closing quote stays") << "a/b; q=\"x\\\""
                                                          << "a"
                                                          << "b" << QStringList{"q=x\\"};
    // Both names become charset, so they share one map entry and the later value replaces the
    // first.
    QTest::newRow("last duplicate wins") << "a/b; charset=one; CHARSET=two"
                                         << "a"
                                         << "b" << QStringList{"charset=two"};
    // Only the name changes case; the value keeps its capitals.
    QTest::newRow("names lower-cased") << "a/b; ChArSeT=UTF-8"
                                       << "a"
                                       << "b" << QStringList{"charset=UTF-8"};
}

void MediaTypeTest::parsesValidForms() {
    QFETCH(QString, text);
    QFETCH(QString, type);
    QFETCH(QString, subtype);
    QFETCH(QStringList, parameters);

    const auto mediaType = parseMediaType(text);
    // QVERIFY leaves the test when the result is empty, so the lines below never read through an
    // empty optional.
    QVERIFY(mediaType);
    QCOMPARE(mediaType->type, type);
    QCOMPARE(mediaType->subtype, subtype);
    QCOMPARE(describe(mediaType->parameters), parameters);
}

void MediaTypeTest::rejectsOtherText_data() {
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << "";
    QTest::newRow("only blanks") << "  ";
    QTest::newRow("no subtype") << "text";
    QTest::newRow("empty subtype") << "text/";
    QTest::newRow("empty type") << "/plain";
    // Blanks may surround the whole type/subtype pair, but not the slash within it.
    QTest::newRow("blank before slash") << "text /plain";
    QTest::newRow("blank after slash") << "text/ plain";
    QTest::newRow("second slash") << "text/plain/x";
    QTest::newRow("separator in token") << "text/pl@in";
    QTest::newRow("control code in token") << "te\x01xt/plain";
    QTest::newRow("DEL in token") << "text/plain\x7f";
    // A semicolon promises a parameter, so nothing, blanks or another semicolon after it makes the
    // text invalid.
    QTest::newRow("semicolon with nothing after") << "text/plain;";
    QTest::newRow("semicolon with blank after") << "text/plain; ";
    QTest::newRow("double semicolon") << "text/plain;; charset=utf-8";
    // Blanks are allowed around the semicolon but on neither side of the equals sign, as this row
    // and the next two show.
    QTest::newRow("blanks around equals") << "text/plain; charset = utf-8";
    QTest::newRow("blank before equals") << "text/plain; charset =utf-8";
    QTest::newRow("blank after equals") << "text/plain; charset= utf-8";
    // An empty value has to be written as a pair of quotes; without them it is refused.
    QTest::newRow("empty value") << "text/plain; charset=";
    QTest::newRow("no equals") << "text/plain; charset";
    QTest::newRow("missing semicolon") << "text/plain charset=utf-8";
    QTest::newRow("quoted name") << "text/plain; \"charset\"=utf-8";
    QTest::newRow("text after value") << "text/plain; charset=utf-8 x";
    QTest::newRow("unterminated quote") << "a/b; q=\"abc";
    // The parser sees q="x\"y". The second quote already closes the value, which leaves y" as
    // stray text after it.
    QTest::newRow("backslash does not protect quote") << "a/b; q=\"x\\\"y\"";
    QTest::newRow("line feed in quotes") << "a/b; q=\"x\ny\"";
    // A backslash admits a tab or the code 01, but neither a line feed nor a carriage return.
    QTest::newRow("escaped line feed") << "a/b; q=\"x\\\ny\"";
    QTest::newRow("escaped carriage return") << "a/b; q=\"x\\\ry\"";
    QTest::newRow("bare control code in quotes") << "a/b; q=\"x\x01y\"";
    QTest::newRow("bare tab in quotes") << "a/b; q=\"x\ty\"";
    // The break is followed by a letter, so it does not count as blank. In the next row nothing
    // follows it at all.
    QTest::newRow("CRLF without blank after") << "text/plain;\r\ncharset=utf-8";
    QTest::newRow("trailing CRLF") << "text/plain\r\n";
    QTest::newRow("lone line feed as blank") << "text/plain;\n charset=utf-8";
}

void MediaTypeTest::rejectsOtherText() {
    QFETCH(QString, text);
    QVERIFY(!parseMediaType(text));
}

void MediaTypeTest::looksUpParametersWithoutRegardToCase() {
    const auto mediaType = parseMediaType(u"text/plain; CharSet=utf-8");
    QVERIFY(mediaType);
    QCOMPARE(mediaType->parameter(u"charset"), QString("utf-8"));
    QCOMPARE(mediaType->parameter(u"CHARSET"), QString("utf-8"));
    // An absent name gives no value at all, which callers can tell from a parameter whose value is
    // empty.
    QCOMPARE(mediaType->parameter(u"boundary"), std::nullopt);
}

QTEST_APPLESS_MAIN(MediaTypeTest)
#include "tst_media_type.moc"
