#include "submission/json_text.h"

#include <QStringDecoder>
#include <QVariant>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace submission {

namespace {

// Deep enough for any real answer, shallow enough that nothing built from it recurses too far.
const std::size_t maxDepth = 512;

// QString::fromUtf8 would drop a U+FEFF at the start of a string.
QString textOf(const std::string& utf8) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

// Qt orders keys by their UTF-16 code units, which puts the characters beyond U+FFFF (four
// bytes in UTF-8, led by F0 to F4) between U+D7FF (led by ED) and U+E000 (led by EE). Two keys
// first differ at a lead byte or both at a continuation byte, which is never above BF.
bool comesBeforeInQtOrder(std::string_view a, std::string_view b) {
    const auto [inA, inB] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (inB == b.end())
        return false;
    if (inA == a.end())
        return true;
    const auto rank = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0xf0 ? 0xed * 8 + 1 + (byte - 0xf0) : byte * 8;
    };
    return rank(*inA) < rank(*inB);
}

// As Qt's JSON writer escapes a string: quotation mark, backslash and control characters only.
void appendEscaped(std::string_view utf8, std::string& out) {
    static const char hex[] = "0123456789abcdef";
    std::size_t plain = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\')
            continue;
        out.append(utf8, plain, i - plain);
        plain = i + 1;
        out += '\\';
        switch (byte) {
        case '"':
        case '\\':
            out += char(byte);
            break;
        case '\b':
            out += 'b';
            break;
        case '\f':
            out += 'f';
            break;
        case '\n':
            out += 'n';
            break;
        case '\r':
            out += 'r';
            break;
        case '\t':
            out += 't';
            break;
        default:
            out += "u00";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        }
    }
    out.append(utf8, plain);
}

void appendInteger(std::int64_t value, std::string& out) {
    char digits[24];
    const auto [end, failure] = std::to_chars(std::begin(digits), std::end(digits), value);
    out.append(digits, end);
}

// QJsonValue keeps a whole double of at most 53 bits as an integer, which Qt writes without an
// exponent: ask it rather than repeat its rule.
void appendDouble(double value, std::string& out) {
    const QJsonValue held(value);
    if (held.toVariant().typeId() == QMetaType::LongLong)
        appendInteger(held.toInteger(), out);
    else if (std::isfinite(value))
        out += QByteArray::number(value, 'g', QLocale::FloatingPointShortest).toStdString();
    else
        out += "null";
}

// Follows the events of nlohmann's strict parser through the whole text and writes the compact
// JSON text of one top-level member's value. Arrays and scalars are written where they are read;
// the members of an object are only noted (their value's text and where its key is) and put in
// order when the text is assembled, so that no text is copied once per level of nesting.
class MemberReader {
public:
    explicit MemberReader(const QString& name)
        : m_name(name.toStdString()) {}

    bool null() { return scalar(QJsonValue::Null, "null"); }
    bool boolean(bool value) { return scalar(QJsonValue::Bool, value ? "true" : "false"); }
    bool number_integer(std::int64_t value) {
        if (!kept())
            return scalar(QJsonValue::Double, {});
        beginValue(QJsonValue::Double);
        appendInteger(value, m_text);
        return endValue();
    }
    bool number_unsigned(std::uint64_t value) {
        if (value <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return number_integer(std::int64_t(value));
        return number_float(double(value), {});
    }
    bool number_float(double value, const std::string&) {
        if (!kept())
            return scalar(QJsonValue::Double, {});
        beginValue(QJsonValue::Double);
        appendDouble(value, m_text);
        return endValue();
    }
    bool string(std::string& value) {
        if (!kept())
            return scalar(QJsonValue::String, {});
        const bool isTheMember = m_open.empty();
        beginValue(QJsonValue::String);
        if (isTheMember) {
            m_ownText = std::move(value);
        } else {
            m_text += '"';
            appendEscaped(value, m_text);
            m_text += '"';
        }
        return endValue();
    }
    bool binary(nlohmann::json::binary_t&) { return false; } // never part of a JSON text
    bool key(std::string& key) {
        if (!m_open.empty()) {
            Member& member = m_open.back().member;
            member.keyStart = m_keys.size();
            member.keyLength = key.size();
            m_keys += key;
        } else if (m_depth == 1) {
            m_memberNext = key == m_name;
        }
        return true;
    }
    bool start_object(std::size_t) { return open(QJsonValue::Object); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(QJsonValue::Array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        // "[json.exception.parse_error.101] parse error at ...": the part after the id.
        const std::string what = error.what();
        const std::size_t idEnd = what.find("] ");
        m_error = idEnd == std::string::npos ? what : what.substr(idEnd + 2);
        return false;
    }

    JsonMember result() const {
        JsonMember member{m_topLevel, m_type, {}};
        if (m_type == QJsonValue::String) {
            member.text = textOf(m_ownText);
        } else if (m_type != QJsonValue::Undefined) {
            std::string json;
            json.reserve(m_text.size());
            assemble(0, m_text.size(), 0, json);
            member.text = QString::fromStdString(json);
        }
        return member;
    }
    const std::string& error() const { return m_error; }

private:
    struct Member {
        std::size_t keyStart = 0;
        std::size_t keyLength = 0;
        std::size_t valueStart = 0;
        std::size_t valueEnd = 0;
        std::size_t firstObject = 0; // the first object that may lie inside the value
    };
    // An object's place in m_text holds its braces and its members' values, in the text's order.
    struct ObjectText {
        std::size_t start;
        std::size_t end;
        std::size_t objectsEnd; // past the objects inside it
        std::vector<Member> members;
    };
    struct Open {
        bool isObject;
        std::size_t object; // in m_objects
        bool hasElements;   // of an array
        Member member;      // of an object, the one being read
    };

    // Inside the member's value or at the value itself.
    bool kept() const { return !m_open.empty() || (m_depth == 1 && m_memberNext); }

    bool scalar(QJsonValue::Type type, std::string_view json) {
        if (m_depth == 0)
            m_topLevel = type;
        if (!kept())
            return true;
        beginValue(type);
        m_text += json;
        return endValue();
    }

    bool open(QJsonValue::Type type) {
        const bool keep = kept();
        if (m_depth == maxDepth) {
            m_error = "values nested deeper than " + std::to_string(maxDepth) + " levels";
            return false;
        }
        if (m_depth == 0)
            m_topLevel = type;
        ++m_depth;
        if (!keep)
            return true;
        beginValue(type);
        const bool isObject = type == QJsonValue::Object;
        m_open.push_back({isObject, m_objects.size(), false, {}});
        if (isObject)
            m_objects.push_back({m_text.size(), 0, 0, {}});
        m_text += isObject ? '{' : '['; // an object's place is never empty, even with no members
        return true;
    }

    bool close() {
        --m_depth;
        if (m_open.empty())
            return true;
        if (const Open& done = m_open.back(); done.isObject) {
            m_text += '}';
            ObjectText& object = m_objects[done.object];
            object.end = m_text.size();
            object.objectsEnd = m_objects.size();
            putInOrder(object.members);
        } else {
            m_text += ']';
        }
        m_open.pop_back();
        return endValue();
    }

    void beginValue(QJsonValue::Type type) {
        if (m_open.empty()) {
            // A repeated member: the last one counts.
            m_type = type;
            m_text.clear();
            m_keys.clear();
            m_objects.clear();
            m_ownText.clear();
            return;
        }
        Open& parent = m_open.back();
        if (parent.isObject) {
            parent.member.valueStart = m_text.size();
            parent.member.firstObject = m_objects.size();
        } else if (std::exchange(parent.hasElements, true)) {
            m_text += ',';
        }
    }

    bool endValue() {
        if (m_open.empty()) {
            m_memberNext = false;
        } else if (Open& parent = m_open.back(); parent.isObject) {
            parent.member.valueEnd = m_text.size();
            m_objects[parent.object].members.push_back(parent.member);
        }
        return true;
    }

    std::string_view keyOf(const Member& member) const {
        return std::string_view(m_keys).substr(member.keyStart, member.keyLength);
    }

    // Sorted by key; of equal keys the stable sort keeps the text's order, and the last stays.
    void putInOrder(std::vector<Member>& members) const {
        std::stable_sort(members.begin(), members.end(), [this](const Member& a, const Member& b) {
            return comesBeforeInQtOrder(keyOf(a), keyOf(b));
        });
        auto kept = members.begin();
        for (auto it = members.begin(); it != members.end(); ++it) {
            if (std::next(it) == members.end() || keyOf(*std::next(it)) != keyOf(*it))
                *kept++ = *it;
        }
        members.erase(kept, members.end());
    }

    // Writes m_text from `start` to `end`, each object in it with its members in order.
    void assemble(std::size_t start, std::size_t end, std::size_t object, std::string& out) const {
        while (object < m_objects.size() && m_objects[object].start < end) {
            const ObjectText& inside = m_objects[object];
            out.append(m_text, start, inside.start - start);
            out += '{';
            bool first = true;
            for (const Member& member : inside.members) {
                if (!std::exchange(first, false))
                    out += ',';
                out += '"';
                appendEscaped(keyOf(member), out);
                out += "\":";
                assemble(member.valueStart, member.valueEnd, member.firstObject, out);
            }
            out += '}';
            start = inside.end;
            object = inside.objectsEnd;
        }
        out.append(m_text, start, end - start);
    }

    std::string m_name;
    std::size_t m_depth = 0;
    bool m_memberNext = false; // the top-level key just read is the member's
    QJsonValue::Type m_topLevel = QJsonValue::Undefined;
    QJsonValue::Type m_type = QJsonValue::Undefined;
    std::string m_ownText; // of a member that is a string
    std::string m_text;    // of any other member
    std::string m_keys;
    std::vector<ObjectText> m_objects; // in the order they start
    std::vector<Open> m_open;          // inside the member's value
    std::string m_error;
};

} // namespace

JsonMember parseJsonMember(const QString& text, const QString& name) {
    const QByteArray bytes = text.toUtf8();
    MemberReader reader(name);
    // Strict: exactly one RFC 8259 text, nothing but whitespace after it. Like RFC 8259 allows,
    // the parser ignores one byte-order mark at the very start.
    if (!nlohmann::json::sax_parse(bytes.cbegin(), bytes.cend(), &reader))
        throw JsonError(reader.error());
    return reader.result();
}

QCoro::Task<JsonMember> parseJsonMemberAside(QString text, QString name) {
    struct Parsed {
        JsonMember member;
        std::optional<std::string> error;
    };
    // Qt carries only its own exception types across threads: the failure comes back as text.
    QFuture<Parsed> parsing = QtConcurrent::run([text = std::move(text), name = std::move(name)] {
        try {
            return Parsed{parseJsonMember(text, name), {}};
        } catch (const std::exception& e) {
            return Parsed{{}, e.what()};
        }
    });
    Parsed parsed = co_await parsing;
    if (parsed.error)
        throw JsonError(*parsed.error);
    co_return parsed.member;
}

} // namespace submission
