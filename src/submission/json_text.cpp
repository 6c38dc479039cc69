#include "submission/json_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace submission {

namespace {

// Deep enough for any real answer, shallow enough that nothing built from it recurses too far.
const std::size_t maxDepth = 512;

// QString::fromUtf8 would drop a U+FEFF at the start of a string or a key.
QString textOf(const std::string& utf8) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

// Builds Qt's JSON values from the events of nlohmann's strict parser.
class QtJsonBuilder {
public:
    bool null() { return add(QJsonValue(QJsonValue::Null)); }
    bool boolean(bool value) { return add(QJsonValue(value)); }
    bool number_integer(std::int64_t value) { return add(QJsonValue(qint64(value))); }
    bool number_unsigned(std::uint64_t value) {
        if (value <= std::uint64_t(std::numeric_limits<qint64>::max()))
            return add(QJsonValue(qint64(value)));
        return add(QJsonValue(double(value)));
    }
    bool number_float(double value, const std::string&) { return add(QJsonValue(value)); }
    bool string(std::string& value) { return add(QJsonValue(textOf(value))); }
    bool binary(nlohmann::json::binary_t&) { return false; } // never part of a JSON text
    bool start_object(std::size_t) { return open(true); }
    bool key(std::string& key) {
        m_open.back().key = textOf(key);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(false); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        // "[json.exception.parse_error.101] parse error at ...": the part after the id.
        const std::string what = error.what();
        const std::size_t idEnd = what.find("] ");
        m_error = idEnd == std::string::npos ? what : what.substr(idEnd + 2);
        return false;
    }

    const QJsonValue& result() const { return m_result; }
    const std::string& error() const { return m_error; }

private:
    struct Container {
        bool isObject;
        QJsonObject object;
        QJsonArray array;
        QString key;
    };

    bool add(const QJsonValue& value) {
        if (m_open.empty())
            m_result = value;
        else if (Container& parent = m_open.back(); parent.isObject)
            parent.object.insert(parent.key, value); // a repeated member: the last one counts
        else
            parent.array.append(value);
        return true;
    }

    bool open(bool isObject) {
        if (m_open.size() == maxDepth) {
            m_error = "values nested deeper than " + std::to_string(maxDepth) + " levels";
            return false;
        }
        m_open.push_back(Container{isObject, {}, {}, {}});
        return true;
    }

    bool close() {
        Container done = std::move(m_open.back());
        m_open.pop_back();
        return add(done.isObject ? QJsonValue(done.object) : QJsonValue(done.array));
    }

    std::vector<Container> m_open;
    QJsonValue m_result;
    std::string m_error;
};

} // namespace

QJsonValue parseJsonText(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    QtJsonBuilder builder;
    // Strict: exactly one RFC 8259 text, nothing but whitespace after it. Like RFC 8259 allows,
    // the parser ignores one byte-order mark at the very start.
    if (!nlohmann::json::sax_parse(bytes.cbegin(), bytes.cend(), &builder))
        throw JsonError(builder.error());
    return builder.result();
}

QCoro::Task<QJsonValue> parseJsonTextAside(QString text) {
    struct Parsed {
        QJsonValue value;
        std::optional<std::string> error;
    };
    // Qt carries only its own exception types across threads: the failure comes back as text.
    QFuture<Parsed> parsing = QtConcurrent::run([text = std::move(text)] {
        try {
            return Parsed{parseJsonText(text), {}};
        } catch (const std::exception& e) {
            return Parsed{{}, e.what()};
        }
    });
    Parsed parsed = co_await parsing;
    if (parsed.error)
        throw JsonError(*parsed.error);
    co_return parsed.value;
}

QString compactJsonText(const QJsonValue& value) {
    QByteArray json = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.sliced(1, json.size() - 2));
}

} // namespace submission
