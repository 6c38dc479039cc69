/*
 * Checks how http::TextChecker decodes the bytes of a body under a charset and what
 * http::CheckedText then gives back. A checker works through its bytes slice by slice until
 * atEnd(), and take() then hands over the text; bytes that do not fit the charset end in a
 * TextDecodingError naming the fault and its byte offset. The tables cover the choice of a charset
 * by name, good and bad bytes, and the same bytes again under many slice and piece lengths.
 */
#include "http/charset.h"

#include <QTest>

using http::Charset;

namespace {
// The whole body, slice after slice as an answer's body is decoded.
QString decodeWhole(Charset charset, const QByteArray& bytes) {
    http::TextChecker checker(charset, bytes);
    // A TextDecodingError is not caught here but reaches the caller, which the rejecting tests
    // count on.
    while (!checker.atEnd())
        checker.checkSlice();
    return checker.take().toString();
}

// The text's first `units` code units, one fewer where the last would be half of a pair.
QString startOf(const QString& text, qsizetype units) {
    // Past this return, units - 1 is a valid index whenever units is above 0.
    if (units >= text.size())
        return text;
    // For "a" and U+1F600, three units in all, asking for 2 would end on the high half of the
    // pair, so 1 is kept and the result is "a".
    if (units > 0 && text.at(units - 1).isHighSurrogate())
        --units;
    return text.left(units);
}
} // namespace

class CharsetTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void selectsDecoderByName_data();
    void selectsDecoderByName();
    void decodesValidUtf8_data();
    void decodesValidUtf8();
    void rejectsMalformedUtf8_data();
    void rejectsMalformedUtf8();
    void decodesLatin1ByteForByte();
    void decodesAsciiUpTo127();
    void rejectsAsciiAbove127_data();
    void rejectsAsciiAbove127();
    void decodesTheSameSliceBySlice_data();
    void decodesTheSameSliceBySlice();
    void readsTheTextInPiecesAndByItsStart_data();
    void readsTheTextInPiecesAndByItsStart();
    void holdsAGivenTextAsUtf8();
};

void CharsetTest::selectsDecoderByName_data() {
    QTest::addColumn<std::optional<QString>>("name");
    QTest::addColumn<Charset>("charset");

    // Each name serves as the row's tag as well as its input.
    const auto addNames = [](std::initializer_list<const char*> names, Charset charset) {
        for (const char* name : names)
            QTest::newRow(name) << std::optional<QString>(QString::fromLatin1(name)) << charset;
    };
    addNames({"utf-8", "csutf8"}, Charset::Utf8);
    addNames({"iso_8859-1:1987", "iso-ir-100", "iso_8859-1", "iso-8859-1", "latin1", "l1", "ibm819",
              "cp819", "csisolatin1"},
             Charset::Latin1);
    addNames({"iso-ir-6", "ansi_x3.4-1968", "ansi_x3.4-1986", "iso_646.irv:1991", "iso646-us",
              "us-ascii", "us", "ibm367", "cp367", "csascii", "ascii"},
             Charset::Ascii);
    // Upper and mixed case select the same charset as the lower-case names above.
    addNames({"UTF-8", "CsUtF8"}, Charset::Utf8);
    addNames({"US-ASCII", "ANSI_X3.4-1968"}, Charset::Ascii);
    // Names that are not in the table, however close, select Latin-1.
    addNames({"utf8", "windows-1252", "utf-16", " utf-8", "utf-8 ", "", "unicode-1-1-utf-8"},
             Charset::Latin1);
    // No name at all, as distinct from the empty name among the rows above.
    QTest::newRow("missing") << std::optional<QString>() << Charset::Latin1;
}

void CharsetTest::selectsDecoderByName() {
    QFETCH(std::optional<QString>, name);
    QFETCH(Charset, charset);
    QCOMPARE(http::charsetForName(name), charset);
}

void CharsetTest::decodesValidUtf8_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << QByteArray() << QString();
    // The length is given because a byte array built from the bare literal would stop at the NUL.
    QTest::newRow("ASCII and NUL") << QByteArray("a\0b", 3) << QString(u"a\u0000b"_qs);
    QTest::newRow("two bytes") << QByteArray("caf\xc3\xa9") << u"caf\u00e9"_qs;
    // U+0080 is the first code point that one byte cannot hold. This row and the other boundary
    // rows sit just inside the limits that the malformed table crosses.
    QTest::newRow("smallest two bytes") << QByteArray("\xc2\x80") << u"\u0080"_qs;
    QTest::newRow("three bytes") << QByteArray("\xe2\x82\xac") << u"\u20ac"_qs;
    QTest::newRow("smallest three bytes") << QByteArray("\xe0\xa0\x80") << u"\u0800"_qs;
    // U+D7FF is the last code point before the surrogates; the next sequence, ED A0 80, is among
    // the rejected ones.
    QTest::newRow("before surrogates") << QByteArray("\xed\x9f\xbf") << u"\ud7ff"_qs;
    QTest::newRow("after surrogates") << QByteArray("\xee\x80\x80") << u"\ue000"_qs;
    QTest::newRow("U+FFFF") << QByteArray("\xef\xbf\xbf") << u"\uffff"_qs;
    QTest::newRow("four bytes") << QByteArray("\xf0\x9f\x98\x80") << u"\U0001F600"_qs;
    // The highest code point: 4 << 18 is 0x100000, and the three continuation bytes add 0xFFFF.
    QTest::newRow("U+10FFFF") << QByteArray("\xf4\x8f\xbf\xbf") << u"\U0010FFFF"_qs;
    // The decoder does not strip the mark: it stays in the text as U+FEFF.
    QTest::newRow("byte-order mark kept") << QByteArray("\xef\xbb\xbfx") << u"\ufeffx"_qs;
}

void CharsetTest::decodesValidUtf8() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(decodeWhole(Charset::Utf8, bytes), text);
}

void CharsetTest::rejectsMalformedUtf8_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("failure");

    // The offset is that of the faulty sequence's first byte, not of the byte that shows the
    // fault: "caf" and a cut sequence give 3.
    const auto row = [](const char* name, const QByteArray& bytes, const char* fault, int at) {
        QTest::newRow(name) << bytes
                            << QStringLiteral("Malformed UTF-8: %1 at byte %2").arg(fault).arg(at);
    };
    row("lone continuation byte", "a\x80", "invalid lead byte", 1);
    row("invalid lead byte F8", "\xf8\x88\x80\x80\x80", "invalid lead byte", 0);
    row("byte FF", "\xff", "invalid lead byte", 0);
    // C0 AF would carry the value 0x2F, a slash, which fits in one byte. The three and four byte
    // rows below spell the same slash in still longer forms.
    row("overlong two bytes C0", "\xc0\xaf", "overlong sequence", 0);
    row("overlong two bytes C1", "\xc1\xbf", "overlong sequence", 0);
    row("overlong three bytes", "\xe0\x80\xaf", "overlong sequence", 0);
    row("overlong four bytes", "\xf0\x80\x80\xaf", "overlong sequence", 0);
    // ED A0 80 would be U+D800 and ED BF BF U+DFFF, the two ends of the surrogate range.
    row("high surrogate", "\xed\xa0\x80", "encoded surrogate", 0);
    row("low surrogate", "\xed\xbf\xbf", "encoded surrogate", 0);
    // F4 90 80 80 would be U+110000, one past the highest code point.
    row("above U+10FFFF", "\xf4\x90\x80\x80", "code point above U+10FFFF", 0);
    row("lead F5", "\xf5\x80\x80\x80", "code point above U+10FFFF", 0);
    row("truncated two bytes at end", "caf\xc3", "incomplete sequence", 3);
    row("truncated three bytes at end", "\xe2\x82", "incomplete sequence", 0);
    row("truncated four bytes at end", "\xf0\x9f\x98", "incomplete sequence", 0);
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the
    // "a" would become part of it.
    row("truncated before ASCII",
        "\xc3"
        "a",
        "incomplete sequence", 0);
    // E9 is a letter in Latin-1 but announces three bytes in UTF-8, and "!" cannot continue the
    // sequence.
    row("Latin-1 text", "caf\xe9!", "incomplete sequence", 3);
}

void CharsetTest::rejectsMalformedUtf8() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, failure);
    try {
        // The handler returns, so the failure at the end is reached only when nothing was thrown.
        decodeWhole(Charset::Utf8, bytes);
    } catch (const http::TextDecodingError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), failure);
        return;
    }
    QFAIL("the bytes decoded");
}

namespace {
// The bytes 0 to end - 1 and the text of the same code points.
std::pair<QByteArray, QString> everyByteBelow(int end) {
    QByteArray bytes;
    QString text;
    // The counter is an int because an end of 256 is beyond what a byte can hold: a byte counter
    // would wrap and never reach it.
    for (int byte = 0; byte < end; ++byte) {
        bytes.append(static_cast<char>(byte));
        text.append(QChar(byte));
    }
    return {bytes, text};
}
} // namespace

void CharsetTest::decodesLatin1ByteForByte() {
    // This includes 128 to 159, which become the control characters U+0080 to U+009F and not the
    // printable ones of windows-1252, although that name selects Latin-1 too.
    const auto [bytes, text] = everyByteBelow(256);
    QCOMPARE(decodeWhole(Charset::Latin1, bytes), text);
}

void CharsetTest::decodesAsciiUpTo127() {
    const auto [bytes, text] = everyByteBelow(128);
    QCOMPARE(decodeWhole(Charset::Ascii, bytes), text);
}

void CharsetTest::rejectsAsciiAbove127_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("128 at the end") << QByteArray("abc\x80");
    // Valid UTF-8 is refused as well: under ASCII the first byte above 127 is enough.
    QTest::newRow("UTF-8 letter") << QByteArray("caf\xc3\xa9");
    QTest::newRow("255 first") << QByteArray("\xff"
                                             "abc");
}

void CharsetTest::rejectsAsciiAbove127() {
    QFETCH(QByteArray, bytes);
    QVERIFY_THROWS_EXCEPTION(http::TextDecodingError, decodeWhole(Charset::Ascii, bytes));
}

// A failing row leaves its text empty, since the test sets the decoded text only once take() has
// returned.
void CharsetTest::decodesTheSameSliceBySlice_data() {
    QTest::addColumn<Charset>("charset");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("failure"); // empty when the bytes decode

    QTest::newRow("sequences of one to four bytes")
        << Charset::Utf8 << QByteArray("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z")
        << u"a\u00e9\u20ac\U0001F600z"_qs << QString();
    QTest::newRow("byte-order mark after the start")
        << Charset::Utf8 << QByteArray("a\xef\xbb\xbf") << u"a\ufeff"_qs << QString();
    // The first stray byte, at 2, must be the one reported even when a slice ends further along
    // the run.
    QTest::newRow("run of continuation bytes")
        << Charset::Utf8 << QByteArray("ab\x80\x80\x80\x80\x80") << QString()
        << "Malformed UTF-8: invalid lead byte at byte 2";
    // The "a" and the four-byte sequence fill bytes 0 to 4, so the extra continuation byte is at 5
    // and must not be counted into the sequence before it.
    QTest::newRow("continuation byte after a whole sequence")
        << Charset::Utf8 << QByteArray("a\xf0\x9f\x98\x80\x80") << QString()
        << "Malformed UTF-8: invalid lead byte at byte 5";
    QTest::newRow("sequence cut by the end")
        << Charset::Utf8 << QByteArray("ab\xe2\x82") << QString()
        << "Malformed UTF-8: incomplete sequence at byte 2";
    QTest::newRow("surrogate in the middle")
        << Charset::Utf8
        << QByteArray("abc\xed\xa0\x80"
                      "def")
        << QString() << "Malformed UTF-8: encoded surrogate at byte 3";
    QTest::newRow("ASCII with a byte above 127 late")
        << Charset::Ascii << QByteArray("abcdefg\x80") << QString()
        << "Not ASCII: byte above 127 at byte 7";
    QTest::newRow("Latin-1") << Charset::Latin1 << QByteArray("caf\xe9\xff")
                             << u"caf\u00e9\u00ff"_qs << QString();
}

// A long body is decoded in slices, over several turns of the event loop: wherever the slices
// are cut, the text and the failure are those of the whole.
void CharsetTest::decodesTheSameSliceBySlice() {
    QFETCH(Charset, charset);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(QString, failure);

    // The lengths run from one byte, shorter than any multi-byte sequence, to the whole body in
    // one slice. Each length gets a fresh checker, as a checker goes through its bytes only once.
    for (qsizetype sliceBytes = 1; sliceBytes <= bytes.size(); ++sliceBytes) {
        http::TextChecker checker(charset, bytes);
        QString decoded;
        QString failed;
        try {
            while (!checker.atEnd())
                checker.checkSlice(sliceBytes);
            decoded = checker.take().toString();
        } catch (const http::TextDecodingError& e) {
            failed = QString::fromUtf8(e.what());
        }
        // The two strings go into one arg() call, so that a percent sign and digit in the decoded
        // text is not taken for a place marker.
        QVERIFY2(
            failed == failure && decoded == text,
            qPrintable(
                QStringLiteral("slices of %1 bytes: %2 %3").arg(sliceBytes).arg(decoded, failed)));
    }
}

void CharsetTest::readsTheTextInPiecesAndByItsStart_data() {
    QTest::addColumn<Charset>("charset");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    // With no bytes the piece loop below still runs once, for a length of 1: it collects no
    // pieces, and their join is the empty text.
    QTest::newRow("empty") << Charset::Utf8 << QByteArray() << QString();
    QTest::newRow("sequences of one to four bytes")
        << Charset::Utf8
        << QByteArray("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z\xf0\x9f\x98\x81\xef\xbb\xbf")
        << u"a\u00e9\u20ac\U0001F600z\U0001F601\ufeff"_qs;
    // Five pairs make 20 bytes, 10 code units and 5 characters, so each odd number of units falls
    // inside a pair.
    QTest::newRow("pairs only") << Charset::Utf8 << QByteArray("\xf0\x9f\x98\x80").repeated(5)
                                << QString(u"\U0001F600"_qs).repeated(5);
    QTest::newRow("Latin-1") << Charset::Latin1 << QByteArray("caf\xe9\xff\x80")
                             << u"caf\u00e9\u00ff\u0080"_qs;
    QTest::newRow("ASCII") << Charset::Ascii << QByteArray("plain text") << u"plain text"_qs;
}

// What the console and the dialog take of a checked body: pieces that join to the whole text
// however long they are, its start at any length, and its counts of units and characters.
void CharsetTest::readsTheTextInPiecesAndByItsStart() {
    QFETCH(Charset, charset);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);

    // Slices of 3 bytes are shorter than the four-byte sequences in the table.
    http::TextChecker checker(charset, bytes);
    while (!checker.atEnd())
        checker.checkSlice(3);
    const http::CheckedText checked = checker.take();
    QCOMPARE(checked.bytes(), bytes);
    // The length counts UTF-16 code units and the characters count code points: U+1F600 adds 2 to
    // the first and 1 to the second.
    QCOMPARE(checked.length(), text.size());
    QCOMPARE(checked.characters(), text.toUcs4().size());
    // The last length is one more than the body has, so a piece may ask for more than is left.
    for (qsizetype pieceBytes = 1; pieceBytes <= bytes.size() + 1; ++pieceBytes) {
        QStringList pieces;
        // The loop has no step of its own: nextPiece() moves the offset on, and one that did not
        // would keep it running for ever.
        for (qsizetype offset = 0; offset < bytes.size();)
            pieces.append(checked.nextPiece(offset, pieceBytes));
        QCOMPARE(pieces.join(QString()), text);
        // Even a piece length of 1 must yield a whole character of four bytes, rather than nothing
        // or half a pair.
        for (const QString& piece : std::as_const(pieces))
            QVERIFY2(!piece.isEmpty() && !piece.back().isHighSurrogate(), qPrintable(piece));
    }
    // This goes from no units to one past the end, where the whole text is expected.
    for (qsizetype units = 0; units <= text.size() + 1; ++units)
        QCOMPARE(checked.first(units), startOf(text, units));
}

void CharsetTest::holdsAGivenTextAsUtf8() {
    const QString text = u"caf\u00e9 \U0001F600\r\n"_qs;
    const http::CheckedText checked(text);
    QCOMPARE(checked.charset(), Charset::Utf8);
    QCOMPARE(checked.bytes(), text.toUtf8());
    QCOMPARE(checked.toString(), text);
    QCOMPARE(checked.length(), text.size());
    // Three letters, the accented one, the space, the emoji, the carriage return and the line feed
    // make 8; the length is 9, since the emoji takes two units.
    QCOMPARE(checked.characters(), 8);
}

QTEST_APPLESS_MAIN(CharsetTest)
#include "tst_charset.moc"
