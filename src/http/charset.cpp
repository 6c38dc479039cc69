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

} // namespace

Charset charsetForName(const std::optional<QString>& name) {
    if (!name)
        return Charset::Latin1;
    return charsetNames().value(name->toLower(), Charset::Latin1);
}

TextDecoder::TextDecoder(Charset charset, QByteArray bytes)
    : m_charset(charset)
    , m_bytes(std::move(bytes)) {}

void TextDecoder::decodeSlice(qsizetype sliceBytes) {
    const qsizetype start = m_done;
    const qsizetype wanted =
        start + std::min(std::max<qsizetype>(sliceBytes, 1), m_bytes.size() - start);
    const qsizetype end = m_charset == Charset::Utf8 ? checkUtf8(wanted) : wanted;
    const QByteArrayView slice = QByteArrayView(m_bytes).sliced(start, end - start);
    if (m_charset == Charset::Ascii) {
        const auto isNotAscii = [](char byte) { return static_cast<unsigned char>(byte) > 127; };
        const auto found = std::find_if(slice.begin(), slice.end(), isNotAscii);
        if (found != slice.end())
            failAt("Not ASCII: byte above 127", start + (found - slice.begin()));
    }
    // The bytes are checked, and a slice ends where a sequence ends: Qt only converts them.
    QStringDecoder decoder(
        m_charset == Charset::Utf8 ? QStringConverter::Utf8 : QStringConverter::Latin1,
        QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    // Room for the slice as the decoder asks for it; untouched room costs no memory yet.
    const qsizetype room = m_length + decoder.requiredSpace(slice.size());
    if (m_text.size() < room)
        m_text.resize(std::max(room, m_length + decoder.requiredSpace(m_bytes.size() - start)));
    QChar* const out = m_text.data() + m_length;
    const QChar* const written = decoder.appendToBuffer(out, slice);
    m_length += written - out;
    m_done = end;
}

QString TextDecoder::takeText() {
    m_text.truncate(m_length);
    return std::move(m_text);
}

qsizetype TextDecoder::checkUtf8(qsizetype wanted) const {
    // Whole sequences only, so the slice may run a few bytes past `wanted`.
    qsizetype pos = m_done;
    while (pos < wanted)
        pos += utf8SequenceLength(m_bytes, pos);
    return pos;
}

} // namespace http
