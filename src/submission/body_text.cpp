#include "submission/body_text.h"

#include "http/charset.h"
#include "http/media_type.h"
#include "submission/loop_turn.h"

#include <stdexcept>

namespace submission {

namespace {

http::Charset charsetOf(const SubmissionAnswer& answer) {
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
    return http::charsetForName(charsetName);
}

} // namespace

QCoro::Task<http::CheckedText> checkBodyText(SubmissionAnswer answer) {
    http::TextChecker checker(charsetOf(answer), std::move(answer.body));
    checker.checkSlice();
    while (!checker.atEnd()) {
        // The loop runs between slices: timers, input and painting do not wait for the rest.
        QCoro::Task<> nextTurn = nextLoopTurn();
        co_await std::move(nextTurn);
        checker.checkSlice();
    }
    co_return checker.take();
}

} // namespace submission
