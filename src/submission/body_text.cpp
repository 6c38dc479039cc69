#include "submission/body_text.h"

#include "http/charset.h"
#include "http/media_type.h"

#include <stdexcept>

namespace submission {

QString decodeBodyText(const SubmissionAnswer& answer) {
    std::optional<QString> charsetName;
    const auto header = answer.headers.constFind(QStringLiteral("content-type"));
    // Without the header the body is application/octet-stream, which names no charset.
    if (header != answer.headers.constEnd()) {
        const std::optional<http::MediaType> mediaType = http::parseMediaType(*header);
        if (!mediaType)
            throw std::runtime_error("The answer's content-type does not parse: " +
                                     header->toStdString());
        charsetName = mediaType->parameter(u"charset");
    }
    return http::decodeText(http::charsetForName(charsetName), answer.body);
}

} // namespace submission
