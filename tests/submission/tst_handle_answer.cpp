#include "submission/handle_answer.h"

#include "await_task.h"
#include "output_capture.h"
#include "page_stack_window.h"
#include "http/charset.h"
#include "test_main.h"
#include "ui/page_stack.h"
#include "ui/selectable_text.h"

#include <QApplication>
#include <QTest>

#include <memory>

using submission::SubmissionAnswer;

namespace {
const QString noContentType = QStringLiteral("<no content-type>");
const QString failedLine = QStringLiteral("API call failed. Status code: %1, Response: %2");
const QString parseFailure = QStringLiteral("Failed to parse error response as JSON: ");
const QString notFound = QStringLiteral("Error message not found in the JSON response.");
const QString noJsonValue = QStringLiteral(
    "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
    "input; expected '[', '{', or a literal");

QString successLine(const QString& text) {
    return QStringLiteral("API call successful. Response: ") + text;
}

SubmissionAnswer makeAnswer(int status, const QString& contentType, const QByteArray& body) {
    SubmissionAnswer answer;
    answer.statusCode = status;
    if (contentType != noContentType)
        answer.headers.insert(QStringLiteral("content-type"), contentType);
    answer.body = body;
    return answer;
}

QByteArray consoleBytes(const QStringList& lines) {
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += line.toUtf8() + '\n';
    return bytes;
}
} // namespace

class HandleAnswerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void writesLinesAndOpensDialog_data();
    void writesLinesAndOpensDialog();
    void writesAndShowsNothingOnceTheContextIsGone_data();
    void writesAndShowsNothingOnceTheContextIsGone();
    void failureToOpenErrorDialogBecomesParseFailureLine();
    void failureToOpenResultDialogEscapes();

private:
    std::unique_ptr<PageStackWindow> m_window;
};

void HandleAnswerTest::init() {
    m_window = std::make_unique<PageStackWindow>();
    QVERIFY(m_window->showAndWait());
}

void HandleAnswerTest::cleanup() {
    m_window.reset();
}

void HandleAnswerTest::writesLinesAndOpensDialog_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("dialog"); // objectName of the dialog, empty for none
    QTest::addColumn<QString>("dialogText");
    QTest::addColumn<bool>("escapes");

    const QString utf8 = QStringLiteral("text/plain; charset=utf-8");
    const QString json = QStringLiteral("application/json; charset=utf-8");
    const QString url = QStringLiteral("https://countdown.example/c/abc");
    const QString cafe = u"caf\u00e9"_qs;
    const QString cafeAsLatin1 = u"caf\u00c3\u00a9"_qs;

    QTest::newRow("200 URL") << 200 << utf8 << url.toUtf8() << QStringList{successLine(url)}
                             << "resultDialog" << url << false;
    QTest::newRow("200 empty body")
        << 200 << utf8 << QByteArray() << QStringList{successLine("")} << "resultDialog"
        << "" << false;
    QTest::newRow("200 line breaks kept") << 200 << utf8 << QByteArray(" a\r\nb\n")
                                          << QStringList{successLine(" a\r\nb\n")} << "resultDialog"
                                          << " a\r\nb\n"
                                          << false;
    // Decoded over several turns of the loop, with a sequence across the first cut.
    const qsizetype slice = http::TextDecoder::defaultSliceBytes;
    const QString longText = QString(slice - 1, u'a') + QChar(0x20ac) + QString(slice, u'b');
    QTest::newRow("200 longer than a slice")
        << 200 << utf8 << longText.toUtf8() << QStringList{successLine(longText)} << "resultDialog"
        << longText << false;
    const QString longError = QString(slice - 11, u'a') + QChar(0x20ac) + QString(slice, u'b');
    const QByteArray longErrorJson = R"({"error":")" + longError.toUtf8() + R"("})";
    QTest::newRow("400 error longer than a slice")
        << 400 << json << longErrorJson
        << QStringList{failedLine.arg(400).arg(QString::fromUtf8(longErrorJson))} << "errorDialog"
        << longError << false;
    QTest::newRow("201 empty body")
        << 201 << utf8 << QByteArray()
        << QStringList{failedLine.arg(201).arg(""), parseFailure + noJsonValue} << ""
        << "" << false;
    QTest::newRow("204 empty body")
        << 204 << noContentType << QByteArray()
        << QStringList{failedLine.arg(204).arg(""), parseFailure + noJsonValue} << ""
        << "" << false;
    QTest::newRow("302 is a failed call")
        << 302 << json << QByteArray(R"({"error":"moved"})")
        << QStringList{failedLine.arg(302).arg(R"({"error":"moved"})")} << "errorDialog"
        << "moved" << false;

    const QByteArray past = R"({"error":"Date is in the past"})";
    QTest::newRow("400 error text")
        << 400 << json << past << QStringList{failedLine.arg(400).arg(QString(past))}
        << "errorDialog"
        << "Date is in the past" << false;
    const QByteArray lines = R"({"error":"line one\nline two"})";
    QTest::newRow("404 error with line break")
        << 404 << json << lines << QStringList{failedLine.arg(404).arg(QString(lines))}
        << "errorDialog"
        << "line one\nline two" << false;
    const QByteArray object = R"({"error":{"code":7}})";
    QTest::newRow("error that is not text")
        << 422 << json << object << QStringList{failedLine.arg(422).arg(QString(object))}
        << "errorDialog"
        << R"({"code":7})" << false;

    QTest::newRow("500 empty object") << 500 << json << QByteArray("{}")
                                      << QStringList{failedLine.arg(500).arg("{}"), notFound} << ""
                                      << "" << false;
    QTest::newRow("500 error null")
        << 500 << json << QByteArray(R"({"error":null})")
        << QStringList{failedLine.arg(500).arg(R"({"error":null})"), notFound} << ""
        << "" << false;

    const QByteArray html = "<html><body>Internal Server Error</body></html>\n";
    QTest::newRow("500 HTML") << 500 << "text/html" << html
                              << QStringList{failedLine.arg(500).arg(QString(html)),
                                             parseFailure +
                                                 "parse error at line 1, column 1: syntax error "
                                                 "while parsing value - invalid literal; last "
                                                 "read: '<'"}
                              << ""
                              << "" << false;
    const QString notObject =
        parseFailure + "cannot look up \"error\": the JSON value is %1, not an object";
    QTest::newRow("500 array") << 500 << json << QByteArray(R"([{"error":"x"}])")
                               << QStringList{failedLine.arg(500).arg(R"([{"error":"x"}])"),
                                              notObject.arg("an array")}
                               << ""
                               << "" << false;
    QTest::newRow("500 string") << 500 << json << QByteArray(R"("error")")
                                << QStringList{failedLine.arg(500).arg(R"("error")"),
                                               notObject.arg("a string")}
                                << ""
                                << "" << false;
    QTest::newRow("500 number") << 500 << json << QByteArray("42")
                                << QStringList{failedLine.arg(500).arg("42"),
                                               notObject.arg("a number")}
                                << ""
                                << "" << false;
    QTest::newRow("500 null") << 500 << json << QByteArray("null")
                              << QStringList{failedLine.arg(500).arg("null"), notObject.arg("null")}
                              << ""
                              << "" << false;
    QTest::newRow("500 false") << 500 << json << QByteArray("false")
                               << QStringList{failedLine.arg(500).arg("false"),
                                              notObject.arg("a boolean")}
                               << ""
                               << "" << false;

    const QByteArray unknownEscape = R"({"error":"a\qb"})";
    QTest::newRow("500 unknown escape")
        << 500 << json << unknownEscape
        << QStringList{failedLine.arg(500).arg(QString(unknownEscape)),
                       parseFailure + "parse error at line 1, column 13: syntax error while "
                                      "parsing value - invalid string: forbidden character "
                                      "after backslash; last read: '\"a\\q'"}
        << ""
        << "" << false;
    const QByteArray withMark = "\xef\xbb\xbf" + past;
    QTest::newRow("byte-order mark before the JSON")
        << 400 << json << withMark
        << QStringList{failedLine.arg(400).arg(u"\ufeff"_qs + QString(past))} << "errorDialog"
        << "Date is in the past" << false;

    const QByteArray cafeBytes = "caf\xc3\xa9";
    QTest::newRow("charset=UTF-8")
        << 200 << "text/plain; charset=UTF-8" << cafeBytes << QStringList{successLine(cafe)}
        << "resultDialog" << cafe << false;
    QTest::newRow("charset quoted utf-8")
        << 200 << "text/plain; charset=\"utf-8\"" << cafeBytes << QStringList{successLine(cafe)}
        << "resultDialog" << cafe << false;
    QTest::newRow("charset=utf8 is Latin-1")
        << 200 << "text/plain; charset=utf8" << cafeBytes << QStringList{successLine(cafeAsLatin1)}
        << "resultDialog" << cafeAsLatin1 << false;
    QTest::newRow("charset=windows-1252 is Latin-1")
        << 200 << "text/plain; charset=windows-1252" << QByteArray("\x80\xe9")
        << QStringList{successLine(u"\u0080\u00e9"_qs)} << "resultDialog" << u"\u0080\u00e9"_qs
        << false;
    QTest::newRow("no content-type is Latin-1")
        << 200 << noContentType << cafeBytes << QStringList{successLine(cafeAsLatin1)}
        << "resultDialog" << cafeAsLatin1 << false;
    const QByteArray cafeError = "{\"error\":\"caf\xc3\xa9\"}";
    QTest::newRow("JSON without charset is Latin-1")
        << 400 << "application/json" << cafeError
        << QStringList{failedLine.arg(400).arg(QString::fromLatin1(cafeError))} << "errorDialog"
        << cafeAsLatin1 << false;

    // A body that does not decode escapes before any line is written, on either path.
    QTest::newRow("us-ascii byte above 127")
        << 200 << "text/plain; charset=us-ascii" << cafeBytes << QStringList{} << ""
        << "" << true;
    QTest::newRow("malformed UTF-8 on success")
        << 200 << utf8 << QByteArray("caf\xc3") << QStringList{} << ""
        << "" << true;
    QTest::newRow("malformed UTF-8 on failure")
        << 400 << json << QByteArray("{\"error\":\"\xff\"}") << QStringList{} << ""
        << "" << true;
    QTest::newRow("semicolon with nothing after")
        << 200 << "text/plain;" << QByteArray("x") << QStringList{} << ""
        << "" << true;
    QTest::newRow("blanks around equals")
        << 500 << "text/plain; charset = utf-8" << past << QStringList{} << ""
        << "" << true;
    QTest::newRow("empty content-type") << 200 << "" << QByteArray("x") << QStringList{} << ""
                                        << "" << true;
}

void HandleAnswerTest::writesLinesAndOpensDialog() {
    QFETCH(int, status);
    QFETCH(QString, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, lines);
    QFETCH(QString, dialog);
    QFETCH(QString, dialogText);
    QFETCH(bool, escapes);

    const SubmissionAnswer answer = makeAnswer(status, contentType, body);
    OutputCapture console(stdout);
    if (escapes)
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 awaitTask(submission::handleAnswer(answer, m_window->homePage())));
    else
        awaitTask(submission::handleAnswer(answer, m_window->homePage()));

    QCOMPARE(console.bytes(), consoleBytes(lines));
    ui::PageStack* stack = m_window->stack();
    if (dialog.isEmpty()) {
        QCOMPARE(stack->layerCount(), 0);
        return;
    }
    QCOMPARE(stack->layerCount(), 1);
    QWidget* card = stack->topLayer()->content();
    QCOMPARE(card->objectName(), dialog);
    const QString label = dialog == u"resultDialog" ? u"urlText"_qs : u"errorText"_qs;
    QCOMPARE(card->findChild<ui::SelectableText*>(label)->text(), dialogText);
}

void HandleAnswerTest::writesAndShowsNothingOnceTheContextIsGone_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // Longer than one slice: the rest is decoded on later turns, when the window is gone.
    const QByteArray text(http::TextDecoder::defaultSliceBytes + 1, 'a');
    QTest::newRow("result") << 200 << text;
    QTest::newRow("error") << 400 << R"({"error":")" + text + R"("})";
}

void HandleAnswerTest::writesAndShowsNothingOnceTheContextIsGone() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    OutputCapture console(stdout);
    QCoro::Task<> handling = submission::handleAnswer(
        makeAnswer(status, "application/json; charset=utf-8", body), m_window->homePage());
    m_window.reset();
    awaitTask(std::move(handling));
    QCOMPARE(console.bytes(), QByteArray());
}

void HandleAnswerTest::failureToOpenErrorDialogBecomesParseFailureLine() {
    QWidget outsideAnyStack;
    const QByteArray body = R"({"error":"Date is in the past"})";
    OutputCapture console(stdout);
    awaitTask(
        submission::handleAnswer(makeAnswer(400, "application/json", body), &outsideAnyStack));
    QCOMPARE(console.lines(),
             (QStringList{failedLine.arg(400).arg(QString(body)),
                          parseFailure + "The widget is not shown inside a page stack"}));
}

void HandleAnswerTest::failureToOpenResultDialogEscapes() {
    QWidget outsideAnyStack;
    OutputCapture console(stdout);
    QVERIFY_THROWS_EXCEPTION(
        std::logic_error,
        awaitTask(submission::handleAnswer(makeAnswer(200, "text/plain", "https://x.example"),
                                           &outsideAnyStack)));
    QCOMPARE(console.lines(), QStringList{successLine("https://x.example")});
}

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    HandleAnswerTest test;
    return runTestsWithSeparateLog(&test, argc, argv);
}
#include "tst_handle_answer.moc"
