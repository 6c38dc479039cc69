#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

namespace http {

enum class Charset {
    // Strict: a malformed or incomplete sequence (overlong forms, surrogates and code points
    // above U+10FFFF included) throws; nothing is replaced. A leading byte-order mark is kept as
    // U+FEFF, like any other character.
    Utf8,
    // Each byte becomes the code point of the same value.
    Latin1,
    // Each byte becomes the code point of the same value; a byte above 127 throws.
    Ascii,
};

// The decoder that a "charset" parameter selects. The name is lower-cased and must then match a
// known name exactly; an unknown or missing name selects Latin-1.
Charset charsetForName(const std::optional<QString>& name);

// A body that its decoder refuses.
class TextDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decodes a body a slice at a time, so that a long one can be spread over turns of the event
// loop: wherever the slices are cut, the text and the failure are those of the whole body.
class TextDecoder {
public:
    // Large enough that a 10 MiB body takes a few dozen slices, small enough that one slice
    // takes a few milliseconds.
    static constexpr qsizetype defaultSliceBytes = 512 * 1024;

    TextDecoder(Charset charset, QByteArray bytes);

    bool atEnd() const { return m_done == m_bytes.size(); }
    // Decodes about `sliceBytes` more bytes (a UTF-8 sequence is never cut). Throws
    // TextDecodingError where the bytes do not decode.
    void decodeSlice(qsizetype sliceBytes = defaultSliceBytes);
    // The text decoded so far.
    QString takeText();

private:
    // Checks the UTF-8 sequences from m_done on until `wanted` and returns where the last of
    // them ends; throws TextDecodingError at the first fault.
    qsizetype checkUtf8(qsizetype wanted) const;

    Charset m_charset;
    QByteArray m_bytes;
    qsizetype m_done = 0;
    QString m_text;
    qsizetype m_length = 0;
};

} // namespace http
