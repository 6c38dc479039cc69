/*
 * Checks the form encoder byte for byte against bodies written out by hand. A table of single
 * values drives one test, which puts each value on either side of the equals sign in turn. A
 * second test encodes four pairs in one call, which fixes their order, the separators between them
 * and the total length.
 */
#include "http/form_encoding.h"

#include <QTest>

using namespace http;

class FormEncodingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void encodesOneValue_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("encoded");

        QTest::newRow("spaces") << "New Year party" << QByteArray("New+Year+party");
        QTest::newRow("colon") << "12:30" << QByteArray("12%3A30");
        QTest::newRow("percent and ampersand")
            << "50% off & more" << QByteArray("50%25+off+%26+more");
        // In UTF-8 ü is C3 BC and ß is C3 9F, so one character gives two escapes.
        QTest::newRow("non-ASCII as UTF-8")
            << QStringLiteral("Grüße!") << QByteArray("Gr%C3%BC%C3%9Fe%21");
        QTest::newRow("pair separators") << "a=b&c+d" << QByteArray("a%3Db%26c%2Bd");
        QTest::newRow("unreserved stay") << "AZaz09-._~" << QByteArray("AZaz09-._~");
        QTest::newRow("star is encoded") << "*" << QByteArray("%2A");
        QTest::newRow("controls and slash") << "\t\n/?#" << QByteArray("%09%0A%2F%3F%23");
        // The QString holds this character as two UTF-16 units. They must be joined before
        // encoding, to give one four-byte sequence and not two escaped halves.
        QTest::newRow("character beyond the BMP")
            << QStringLiteral("\U0001F389") << QByteArray("%F0%9F%8E%89");
        QTest::newRow("runs of ASCII and beyond")
            << QStringLiteral("\u00e9t\u00e9 \u65e5\u672c\U0001F389!")
            << QByteArray("%C3%A9t%C3%A9+%E6%97%A5%E6%9C%AC%F0%9F%8E%89%21");
        // The low surrogate stands before the high one, so the two do not form a pair. Each
        // becomes a question mark, which is then escaped as %3F.
        QTest::newRow("lone surrogates as question marks")
            << QString(QChar(0xdc00)) + QChar(0xd800) + u'x' << QByteArray("%3F%3Fx");
        QTest::newRow("empty") << "" << QByteArray("");
    }

    void encodesOneValue() {
        QFETCH(QString, value);
        QFETCH(QByteArray, encoded);
        // Keys follow the same rules as values.
        QCOMPARE(encodeForm({{QStringLiteral("k"), value}}), "k=" + encoded);
        QCOMPARE(encodeForm({{value, QStringLiteral("v")}}), encoded + "=v");
    }

    void encodesTheFourPairsInOrder() {
        const QByteArray body =
            encodeForm({{QStringLiteral("name_form"), QString()},
                        {QStringLiteral("date_form"), QStringLiteral("2025-12-31")},
                        {QStringLiteral("time_form"), QStringLiteral("11:30 PM")},
                        {QStringLiteral("message_form"), QStringLiteral("See you!")}});
        // A null value still leaves its name and equals sign in the body.
        QCOMPARE(body, QByteArray("name_form=&date_form=2025-12-31&time_form=11%3A30+PM"
                                  "&message_form=See+you%21"));
        // The four parts take 10, 21, 21 and 24 bytes, separators included.
        QCOMPARE(body.size(), 76);
    }
};

QTEST_GUILESS_MAIN(FormEncodingTest)
#include "tst_form_encoding.moc"
