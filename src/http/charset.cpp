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

struct DecodedSequence {
    char32_t codePoint;
    qsizetype length;
};

// Reads the one sequence that starts at `pos`, or throws.
DecodedSequence readUtf8Sequence(const QByteArray& bytes, qsizetype pos) {
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    if (lead < 0x80)
        return {lead, 1};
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
    return {codePoint, length};
}

} // namespace

Charset charsetForName(const std::optional<QString>& name) {
    if (!name)
        return Charset::Latin1;
    return charsetNames().value(name->toLower(), Charset::Latin1);
}

QString decodeText(Charset charset, const QByteArray& bytes) {
    TextDecoder decoder(charset, bytes);
    decoder.decodeSlice(bytes.size());
    return decoder.takeText();
}

TextDecoder::TextDecoder(Charset charset, QByteArray bytes)
    : m_charset(charset)
    , m_bytes(std::move(bytes)) {}

void TextDecoder::decodeSlice(qsizetype sliceBytes) {
    const qsizetype start = m_done;
    const qsizetype end = sliceEnd(sliceBytes);
    const QByteArrayView slice = QByteArrayView(m_bytes).sliced(start, end - start);
    if (m_charset == Charset::Ascii) {
        const auto isNotAscii = [](char byte) { return static_cast<unsigned char>(byte) > 127; };
        const auto found = std::find_if(slice.begin(), slice.end(), isNotAscii);
        if (found != slice.end())
            failAt("Not ASCII: byte above 127", start + (found - slice.begin()));
    }
    // Each slice ends on a sequence boundary, so each decodes on its own: a sequence left
    // incomplete at its end is an error.
    QStringDecoder decoder(
        m_charset == Charset::Utf8 ? QStringConverter::Utf8 : QStringConverter::Latin1,
        QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    // Room for the slice as the decoder asks for it; untouched room costs no memory yet.
    const qsizetype room = m_length + decoder.requiredSpace(slice.size());
    if (m_text.size() < room)
        m_text.resize(std::max(room, m_length + decoder.requiredSpace(m_bytes.size() - start)));
    QChar* const out = m_text.data() + m_length;
    const QChar* const written = decoder.appendToBuffer(out, slice);
    if (decoder.hasError())
        failInSlice(start);
    m_length += written - out;
    m_done = end;
}

QString TextDecoder::takeText() {
    m_text.truncate(m_length);
    return std::move(m_text);
}

qsizetype TextDecoder::sliceEnd(qsizetype sliceBytes) const {
    const qsizetype size = m_bytes.size();
    qsizetype end = m_done + std::min(std::max<qsizetype>(sliceBytes, 1), size - m_done);
    if (m_charset != Charset::Utf8)
        return end;
    const auto continues = [this](qsizetype pos) {
        return isContinuation(static_cast<unsigned char>(m_bytes[pos]));
    };
    // Back to the lead byte of a sequence that the cut would split; more than three continuation
    // bytes in a row are malformed wherever the cut falls.
    qsizetype back = end;
    while (back < size && back > m_done && end - back < 3 && continues(back))
        --back;
    if (back > m_done)
        return back;
    // The slice is shorter than its first sequence: it holds that sequence whole.
    while (end < size && end - m_done < 4 && continues(end))
        ++end;
    return end;
}

void TextDecoder::failInSlice(qsizetype start) const {
    // Qt only says that something was wrong; the slow scan names what and where. The slice
    // starts on a sequence boundary, and the scan runs on past it if the slice's end was cut.
    for (qsizetype pos = start; pos < m_bytes.size();)
        pos += readUtf8Sequence(m_bytes, pos).length;
    throw TextDecodingError("Malformed UTF-8");
}

} // namespace http
