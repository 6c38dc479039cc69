/*
 * Turns a countdown's name into a file name and the header that offers it for download. The name
 * loses its forbidden characters, then the dots and spaces at its ends, is cut to the byte limit,
 * and gets a fallback or a prefix where needed before the extension is added. The header carries
 * the result twice, reduced to ASCII and percent-encoded.
 */
#include "http/attachment_disposition.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace service {
namespace {

constexpr std::size_t maxFileNameBytes = 200;

constexpr std::array<std::string_view, 22> reservedWindowsNames{
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// UTF-8 continuation bytes have 10 as their top two bits: of "é", C3 A9, only A9 matches.
bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Keeps what every file system takes: no separators, wildcards, quotes or controls (C1 ones,
// U+0080 to U+009F, included).
std::string withoutForbidden(std::string_view text) {
    std::string kept;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F ||
            std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos) {
            continue;
        }
        // U+0080 to U+009F are the bytes C2 80 to C2 9F; from C2 A0 on, characters are kept. Both
        // bytes are skipped together, as one alone would be broken UTF-8.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
            isContinuation(text[i + 1])) {
            ++i;
            continue;
        }
        kept += static_cast<char>(c);
    }
    return kept;
}

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(". ");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(". ") - first + 1);
}

bool isReserved(std::string_view stem) {
    // A reserved name counts whatever follows its first dot, and with spaces before that dot: "con
    // .txt" is compared as "CON".
    std::string upper(stem.substr(0, stem.find('.')));
    while (upper.ends_with(' ')) {
        upper.pop_back();
    }
    std::ranges::transform(upper, upper.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return std::ranges::find(reservedWindowsNames, upper) != reservedWindowsNames.end();
}

bool isAttrChar(unsigned char c) {
    return std::isalnum(c) ||
           std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

} // namespace

std::string downloadFileName(std::string_view name, std::string_view extension) {
    const std::string kept = withoutForbidden(name);
    std::string_view stem = trimmed(kept);
    // The extension must not be longer than the limit, or this unsigned subtraction would wrap.
    // ".html" leaves 195 bytes for the stem.
    const std::size_t room = maxFileNameBytes - extension.size();
    if (stem.size() > room) {
        // stem[cut] is the first byte left out. If it continues a character, the cut moves back to
        // where that character starts: with room for 195 bytes and a three-byte character at 194,
        // it moves to 194.
        std::size_t cut = room;
        while (cut > 0 && isContinuation(stem[cut])) {
            --cut;
        }
        // The cut may have left a dot or a space at the end.
        stem = trimmed(stem.substr(0, cut));
    }
    std::string fileName = stem.empty() ? std::string("countdown") : std::string(stem);
    if (isReserved(fileName)) {
        fileName.insert(0, "_");
    }
    return fileName + std::string(extension);
}

// For "é 5%" and ".ics", the ASCII name is "_ 5_.ics" and the encoded one "%C3%A9%205%25.ics".
std::string attachmentDisposition(std::string_view name, std::string_view extension) {
    static constexpr char digits[] = "0123456789ABCDEF";
    const std::string fileName = downloadFileName(name, extension);
    std::string ascii;
    std::string encoded;
    for (std::size_t i = 0; i < fileName.size(); ++i) {
        const auto c = static_cast<unsigned char>(fileName[i]);
        if (c >= 0x80) {
            // One stand-in for each character, not for each byte.
            if (!isContinuation(fileName[i])) {
                ascii += '_';
            }
        } else {
            // A percent sign some clients would decode.
            ascii += c == '%' ? '_' : static_cast<char>(c);
        }
        if (isAttrChar(c)) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += digits[c >> 4];
            encoded += digits[c & 0xF];
        }
    }
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

} // namespace service
