#include "http/charset.h"

#include <QHash>
#include <QStringDecoder>

#include <algorithm>

namespace http {

namespace {

const QHash<QString, Charset>& charsetNames() {
    static const QHash<QString, Charset> names = [] {
        QHash<QString, Charset> table;
        for (const char* name : {"utf-8", "csutf8"})
            table.insert(QLatin1String(name), Charset::Utf8);
        for (const char* name : {"iso_8859-1:1987", "iso-ir-100", "iso_8859-1", "iso-8859-1",
                                 "latin1", "l1", "ibm819", "cp819", "csisolatin1"})
            table.insert(QLatin1String(name), Charset::Latin1);
        for (const char* name :
             {"iso-ir-6", "ansi_x3.4-1968", "ansi_x3.4-1986", "iso_646.irv:1991", "iso646-us",
              "us-ascii", "us", "ibm367", "cp367", "csascii", "ascii"})
            table.insert(QLatin1String(name), Charset::Ascii);
        return table;
    }();
    return names;
}

[[noreturn]] void failAt(const char* what, qsizetype offset) {
    throw TextDecodingError(std::string(what) + " at byte " + std::to_string(offset));
}

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// What valid UTF-8 is, in this one place: the length of the well-formed sequence that starts at
// `pos`, or a throw that names the fault and where its sequence starts.
qsizetype utf8SequenceLength(const QByteArray& bytes, qsizetype pos) {
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    if (lead < 0x80)
        return 1;
    qsizetype length;
    char32_t codePoint;
    char32_t smallest;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, codePoint = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, codePoint = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, codePoint = lead & 0x07, smallest = 0x10000;
    } else {
        failAt("Malformed UTF-8: invalid lead byte", pos);
    }
    for (qsizetype i = 1; i < length; ++i) {
        if (pos + i >= bytes.size())
            failAt("Malformed UTF-8: incomplete sequence", pos);
        const auto next = static_cast<unsigned char>(bytes[pos + i]);
        if (!isContinuation(next))
            failAt("Malformed UTF-8: incomplete sequence", pos);
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    if (codePoint < smallest)
        failAt("Malformed UTF-8: overlong sequence", pos);
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF)
        failAt("Malformed UTF-8: encoded surrogate", pos);
    if (codePoint > 0x10FFFF)
        failAt("Malformed UTF-8: code point above U+10FFFF", pos);
    return length;
}

// The length of the sequence that a lead byte of checked UTF-8 starts.
qsizetype validSequenceLength(unsigned char lead) {
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

} // namespace

Charset charsetForName(const std::optional<QString>& name) {
    if (!name)
        return Charset::Latin1;
    return charsetNames().value(name->toLower(), Charset::Latin1);
}

CheckedText::CheckedText(const QString& text) {
    TextChecker checker(Charset::Utf8, text.toUtf8());
    while (!checker.atEnd())
        checker.checkSlice();
    *this = checker.take();
}

CheckedText::CheckedText(Charset charset, QByteArray bytes, qsizetype length, qsizetype characters)
    : m_charset(charset)
    , m_bytes(std::move(bytes))
    , m_length(length)
    , m_characters(characters) {}

QString CheckedText::toString() const {
    return decode(0, m_bytes.size());
}

QString CheckedText::first(qsizetype units) const {
    if (m_charset != Charset::Utf8)
        return decode(0, std::clamp<qsizetype>(units, 0, m_bytes.size()));
    qsizetype end = 0;
    qsizetype taken = 0;
    while (end < m_bytes.size()) {
        const qsizetype length = validSequenceLength(static_cast<unsigned char>(m_bytes[end]));
        const qsizetype unitsOfIt = length == 4 ? 2 : 1;
        if (taken + unitsOfIt > units)
            break;
        taken += unitsOfIt;
        end += length;
    }
    return decode(0, end);
}

QString CheckedText::nextPiece(qsizetype& offset, qsizetype pieceBytes) const {
    const qsizetype begin = std::clamp<qsizetype>(offset, 0, m_bytes.size());
    // Four bytes hold any character, so a piece is never empty before the end.
    qsizetype end = std::min(begin + std::max<qsizetype>(pieceBytes, 4), m_bytes.size());
    if (end < m_bytes.size())
        end = characterStart(end);
    offset = end;
    return decode(begin, end);
}

QString CheckedText::decode(qsizetype begin, qsizetype end) const {
    // The bytes are checked and a piece ends where a character ends: Qt only converts them.
    QStringDecoder decoder(
        m_charset == Charset::Utf8 ? QStringConverter::Utf8 : QStringConverter::Latin1,
        QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(m_bytes).sliced(begin, end - begin));
}

qsizetype CheckedText::characterStart(qsizetype offset) const {
    if (m_charset != Charset::Utf8)
        return offset;
    while (offset > 0 && isContinuation(static_cast<unsigned char>(m_bytes[offset])))
        --offset;
    return offset;
}

TextChecker::TextChecker(Charset charset, QByteArray bytes)
    : m_charset(charset)
    , m_bytes(std::move(bytes)) {}

void TextChecker::checkSlice(qsizetype sliceBytes) {
    const qsizetype start = m_done;
    const qsizetype wanted =
        start + std::min(std::max<qsizetype>(sliceBytes, 1), m_bytes.size() - start);
    if (m_charset != Charset::Utf8) {
        if (m_charset == Charset::Ascii) {
            const QByteArrayView slice = QByteArrayView(m_bytes).sliced(start, wanted - start);
            const auto isNotAscii = [](char byte) {
                return static_cast<unsigned char>(byte) > 127;
            };
            const auto found = std::find_if(slice.begin(), slice.end(), isNotAscii);
            if (found != slice.end())
                failAt("Not ASCII: byte above 127", start + (found - slice.begin()));
        }
        m_length += wanted - start;
        m_characters += wanted - start;
        m_done = wanted;
        return;
    }
    // Whole sequences only, so the slice may run a few bytes past `wanted`.
    qsizetype pos = start;
    while (pos < wanted) {
        const qsizetype length = utf8SequenceLength(m_bytes, pos);
        pos += length;
        ++m_characters;
        m_length += length == 4 ? 2 : 1;
    }
    m_done = pos;
}

CheckedText TextChecker::take() {
    Q_ASSERT(atEnd());
    return CheckedText(m_charset, std::move(m_bytes), m_length, m_characters);
}

} // namespace http
