#include "submission/handle_answer.h"

#include "platform/console.h"
#include "submission/body_text.h"
#include "submission/error_dialog.h"
#include "submission/json_text.h"
#include "submission/loop_turn.h"
#include "submission/result_dialog.h"

#include <QCoreApplication>

#include <stdexcept>

namespace submission {

namespace {

// Characters up to which the console line and the dialog share the answer's turn of the loop.
constexpr qsizetype shortTextLength = 4096;
// Bytes of the body decoded at a time for its console line: the piece's text is reused from the
// heap rather than mapped afresh. A turn of the loop writes a few dozen pieces.
constexpr qsizetype linePieceBytes = 16 * 1024;
constexpr qsizetype lineBytesPerTurn = 512 * 1024;

const char* kindOf(QJsonValue::Type type) {
    switch (type) {
    case QJsonValue::Array:
        return "an array";
    case QJsonValue::String:
        return "a string";
    case QJsonValue::Double:
        return "a number";
    case QJsonValue::Bool:
        return "a boolean";
    case QJsonValue::Null:
        return "null";
    default:
        return "not an object";
    }
}

// A value that is not an object has no members to look up.
void checkIsObject(const JsonMember& json) {
    if (json.topLevel != QJsonValue::Object)
        throw std::runtime_error(std::string("cannot look up \"error\": the JSON value is ") +
                                 kindOf(json.topLevel) + ", not an object");
}

QCoro::Task<> reportServiceError(QString text, QPointer<QWidget> context) {
    // The only place that catches: whatever goes wrong here becomes one console line.
    try {
        QCoro::Task<JsonMember> parsing =
            parseJsonMemberAside(std::move(text), QStringLiteral("error"));
        const JsonMember error = co_await std::move(parsing);
        if (!context)
            co_return;
        checkIsObject(error);
        if (error.type == QJsonValue::Undefined || error.type == QJsonValue::Null) {
            platform::writeConsoleLine(
                QStringLiteral("Error message not found in the JSON response."));
            co_return;
        }
        showErrorDialog(context, error.text);
    } catch (const std::exception& e) {
        platform::writeConsoleLine(QStringLiteral("Failed to parse error response as JSON: ") +
                                   QString::fromUtf8(e.what()));
    } catch (...) {
        platform::writeConsoleLine(
            QStringLiteral("Failed to parse error response as JSON: unknown error"));
    }
}

// The answer's console line, its text decoded a piece at a time rather than made whole; a long
// one is written over several turns of the event loop, as fast as the console takes it.
QCoro::Task<> writeAnswerLine(int statusCode, const http::CheckedText& text) {
    platform::ConsoleLine line(
        statusCode == 200
            ? QStringLiteral("API call successful. Response: ")
            : QStringLiteral("API call failed. Status code: %1, Response: ").arg(statusCode));
    qsizetype offset = 0;
    // A loop that ends meanwhile never resumes this: the rest of the line, and any line held
    // behind it, is written then, at once.
    QObject quitContext; // goes with this frame, and with it the connection
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QObject::connect(app, &QCoreApplication::aboutToQuit, &quitContext, [&] {
            while (offset < text.bytes().size())
                line.append(text.nextPiece(offset, linePieceBytes));
            line.finish();
        });
    }
    qsizetype turnStart = 0;
    while (offset < text.bytes().size()) {
        if (offset - turnStart >= lineBytesPerTurn) {
            QCoro::Task<> nextTurn = nextLoopTurn();
            co_await std::move(nextTurn);
            turnStart = offset;
        }
        line.append(text.nextPiece(offset, linePieceBytes));
    }
    line.finish();
}

} // namespace

QCoro::Task<> handleAnswer(SubmissionAnswer answer, QPointer<QWidget> context) {
    const int statusCode = answer.statusCode;
    QCoro::Task<http::CheckedText> checking = checkBodyText(std::move(answer));
    const http::CheckedText text = co_await std::move(checking);
    // A long text's last slice, its console line and its dialog each take a turn of their own.
    // A short one (a link) costs them little: it is shown in the turn that brought it, so that
    // no frame of the busy overlay comes between the answer and its dialog.
    const bool takeTurns = text.length() > shortTextLength;
    if (takeTurns) {
        QCoro::Task<> lineTurn = nextLoopTurn();
        co_await std::move(lineTurn);
    }
    if (!context)
        co_return;
    // Once begun, the line is written to its end, even if `context` goes meanwhile.
    QCoro::Task<> writing = writeAnswerLine(statusCode, text);
    co_await std::move(writing);
    if (takeTurns) {
        QCoro::Task<> dialogTurn = nextLoopTurn();
        co_await std::move(dialogTurn);
    }
    if (!context)
        co_return;
    if (statusCode == 200) {
        showResultDialog(context, text);
        co_return;
    }
    QCoro::Task<> reporting = reportServiceError(text.toString(), context);
    co_await std::move(reporting);
}

} // namespace submission
