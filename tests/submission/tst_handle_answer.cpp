/*
 * Qt Test cases that feed hand-built HTTP answers to submission::handleAnswer and check the exact
 * bytes it writes to stdout and the dialog it leaves on a page stack. A table of answers covers
 * status codes, JSON shapes and charsets. The other cases cover timing, very long bodies, a window
 * destroyed halfway, a widget outside any stack and an event loop that quits early. Each case
 * starts the coroutine against the home page of a window built afresh by init(), or against a
 * stray widget, usually drives it to its end with awaitTask, then inspects the captured console
 * and the topmost layer.
 */
#include "submission/handle_answer.h"

#include "await_task.h"
#include "fake_url_launcher.h"
#include "http/charset.h"
#include "output_capture.h"
#include "page_stack_window.h"
#include "test_main.h"
#include "ui/page_stack.h"
#include "ui/selectable_text.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <tuple>

using submission::SubmissionAnswer;

namespace {
// Stands for an absent header. It must differ from an empty string, because an empty content-type
// is a case of its own: without the header a body is read as Latin-1, with an empty one the call
// throws.
const QString noContentType = QStringLiteral("<no content-type>");
// Fill the status first and the body second. The first arg() consumes %1, and the body then goes
// in last, so a percent marker inside the body is never taken for a placeholder.
const QString failedLine = QStringLiteral("API call failed. Status code: %1, Response: %2");
const QString parseFailure = QStringLiteral("Failed to parse error response as JSON: ");
const QString notFound = QStringLiteral("Error message not found in the JSON response.");
// The JSON parser's own wording for empty input. It follows parseFailure in the expected line, so
// a change in the parser's messages shows up here and in the other rows that quote them.
const QString noJsonValue = QStringLiteral(
    "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
    "input; expected '[', '{', or a literal");

QString successLine(const QString& text) {
    return QStringLiteral("API call successful. Response: ") + text;
}

// Builds the answer without any network. The header key is written in lower case, and the header
// is left out altogether when contentType is the noContentType marker.
SubmissionAnswer makeAnswer(int status, const QString& contentType, const QByteArray& body) {
    SubmissionAnswer answer;
    answer.statusCode = status;
    if (contentType != noContentType)
        answer.headers.insert(QStringLiteral("content-type"), contentType);
    answer.body = body;
    return answer;
}

// Joins expected lines into the raw bytes stdout should hold, one newline after each. An entry may
// contain line breaks of its own, as the " a\r\nb\n" row does, so the table test compares bytes
// instead of split lines. An empty list gives no bytes, which means nothing was written.
QByteArray consoleBytes(const QStringList& lines) {
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += line.toUtf8() + '\n';
    return bytes;
}
} // namespace

// Qt Test runs the private slots as tests and takes the rows of a test from the slot of the same
// name ending in _data. init() and cleanup() surround every row, so no dialog is carried from one
// row to the next.
class HandleAnswerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void writesLinesAndOpensDialog_data();
    void writesLinesAndOpensDialog();
    void writesAndShowsNothingOnceTheContextIsGone_data();
    void writesAndShowsNothingOnceTheContextIsGone();
    void showsAShortAnswerWithoutWaitingForTheLoop_data();
    void showsAShortAnswerWithoutWaitingForTheLoop();
    void readsAnErrorOfAnyShapeInAboutTheTimeOfAPlainOne_data();
    void readsAnErrorOfAnyShapeInAboutTheTimeOfAPlainOne();
    void showsTheStartOfALongAnswerAndOpensItWhole_data();
    void showsTheStartOfALongAnswerAndOpensItWhole();
    void failureToOpenErrorDialogBecomesParseFailureLine();
    void failureToOpenResultDialogEscapes();
    void finishesALongLineWhenTheLoopEnds();

private:
    // Owns the window whose page stack receives the dialogs. One test resets it early, which
    // leaves cleanup() a null pointer to reset, and that does nothing.
    std::unique_ptr<PageStackWindow> m_window;
};

void HandleAnswerTest::init() {
    m_window = std::make_unique<PageStackWindow>();
    QVERIFY(m_window->showAndWait());
}

void HandleAnswerTest::cleanup() {
    m_window.reset();
}

namespace {
// One case of writesLinesAndOpensDialog: an answer that, unless told otherwise, writes no
// console line, opens no dialog and does not escape.
struct AnswerRow {
    int status;
    QString contentType;
    QByteArray body;
    QStringList lines;
    QString dialog; // objectName of the dialog, empty for none
    QString dialogText;
    bool throws = false;

    // The console lines it writes, in order.
    AnswerRow& logs(const QStringList& written) {
        lines = written;
        return *this;
    }
    // The dialog it opens and the text that dialog shows.
    AnswerRow& shows(const QString& objectName, const QString& text) {
        dialog = objectName;
        dialogText = text;
        return *this;
    }
    // It throws instead of writing or showing anything.
    AnswerRow& escapes() {
        throws = true;
        return *this;
    }
};

AnswerRow answer(int status, const QString& contentType, const QByteArray& body) {
    return AnswerRow{status, contentType, body, {}, {}, {}, false};
}

// The streamed values must keep the order and the types of the addColumn calls in
// writesLinesAndOpensDialog_data. A new field has to be added in both places and fetched in the
// test.
void addRow(const char* name, const AnswerRow& row) {
    QTest::newRow(name) << row.status << row.contentType << row.body << row.lines << row.dialog
                        << row.dialogText << row.throws;
}

const QString resultDialog = QStringLiteral("resultDialog");
const QString errorDialog = QStringLiteral("errorDialog");
} // namespace

void HandleAnswerTest::writesLinesAndOpensDialog_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("dialogText");
    QTest::addColumn<bool>("escapes");

    const QString utf8 = QStringLiteral("text/plain; charset=utf-8");
    const QString json = QStringLiteral("application/json; charset=utf-8");
    const QString url = QStringLiteral("https://countdown.example/c/abc");
    // The same two bytes, c3 a9, read in two ways: as UTF-8 they are one character, U+00E9, and as
    // Latin-1 they are two, U+00C3 and U+00A9. Comparing against one or the other tells which
    // decoder ran.
    const QString cafe = u"caf\u00e9"_qs;
    const QString cafeAsLatin1 = u"caf\u00c3\u00a9"_qs;

    addRow("200 URL",
           answer(200, utf8, url.toUtf8()).logs({successLine(url)}).shows(resultDialog, url));
    addRow("200 empty body",
           answer(200, utf8, QByteArray()).logs({successLine("")}).shows(resultDialog, ""));
    addRow("200 line breaks kept", answer(200, utf8, " a\r\nb\n")
                                       .logs({successLine(" a\r\nb\n")})
                                       .shows(resultDialog, " a\r\nb\n"));
    // Decoded over several turns of the loop, with a sequence across the first cut.
    const qsizetype slice = http::TextChecker::defaultSliceBytes;
    // The euro sign takes three bytes in UTF-8 and starts at byte offset slice - 1, so a cut after
    // the first slice leaves one of its bytes before the cut and two after it.
    const QString longText = QString(slice - 1, u'a') + QChar(0x20ac) + QString(slice, u'b');
    addRow("200 longer than a slice", answer(200, utf8, longText.toUtf8())
                                          .logs({successLine(longText)})
                                          .shows(resultDialog, longText));
    // The opening {"error":" takes 10 bytes, so slice - 11 letters put the euro sign at offset 10
    // + slice - 11 = slice - 1, across the same cut as in the row above.
    const QString longError = QString(slice - 11, u'a') + QChar(0x20ac) + QString(slice, u'b');
    const QByteArray longErrorJson = R"({"error":")" + longError.toUtf8() + R"("})";
    addRow("400 error longer than a slice",
           answer(400, json, longErrorJson)
               .logs({failedLine.arg(400).arg(QString::fromUtf8(longErrorJson))})
               .shows(errorDialog, longError));
    // A 201 or a 204 goes down the failure path although both are 2xx codes. Its empty body is
    // then no JSON value, so a second line reports the parse failure and no dialog opens.
    addRow("201 empty body", answer(201, utf8, QByteArray())
                                 .logs({failedLine.arg(201).arg(""), parseFailure + noJsonValue}));
    addRow("204 empty body", answer(204, noContentType, QByteArray())
                                 .logs({failedLine.arg(204).arg(""), parseFailure + noJsonValue}));
    addRow("302 is a failed call", answer(302, json, R"({"error":"moved"})")
                                       .logs({failedLine.arg(302).arg(R"({"error":"moved"})")})
                                       .shows(errorDialog, "moved"));

    const QByteArray past = R"({"error":"Date is in the past"})";
    addRow("400 error text", answer(400, json, past)
                                 .logs({failedLine.arg(400).arg(QString(past))})
                                 .shows(errorDialog, "Date is in the past"));
    const QByteArray lines = R"({"error":"line one\nline two"})";
    addRow("404 error with line break", answer(404, json, lines)
                                            .logs({failedLine.arg(404).arg(QString(lines))})
                                            .shows(errorDialog, "line one\nline two"));
    // An error value that is not a string is shown as compact JSON text, here {"code":7}.
    const QByteArray object = R"({"error":{"code":7}})";
    addRow("error that is not text", answer(422, json, object)
                                         .logs({failedLine.arg(422).arg(QString(object))})
                                         .shows(errorDialog, R"({"code":7})"));

    // The body parses as an object but holds no usable error: a missing member and a null one both
    // end in the notFound line, without a dialog.
    addRow("500 empty object",
           answer(500, json, "{}").logs({failedLine.arg(500).arg("{}"), notFound}));
    addRow("500 error null", answer(500, json, R"({"error":null})")
                                 .logs({failedLine.arg(500).arg(R"({"error":null})"), notFound}));

    const QByteArray html = "<html><body>Internal Server Error</body></html>\n";
    addRow("500 HTML", answer(500, "text/html", html)
                           .logs({failedLine.arg(500).arg(QString(html)),
                                  parseFailure + "parse error at line 1, column 1: syntax error "
                                                 "while parsing value - invalid literal; last "
                                                 "read: '<'"}));
    // Valid JSON that is not an object is reported as a failed lookup, with the kind of value
    // filled in, and not as a syntax error. The five rows below go through the other kinds: array,
    // string, number, null and boolean.
    const QString notObject =
        parseFailure + "cannot look up \"error\": the JSON value is %1, not an object";
    addRow("500 array",
           answer(500, json, R"([{"error":"x"}])")
               .logs({failedLine.arg(500).arg(R"([{"error":"x"}])"), notObject.arg("an array")}));
    addRow("500 string",
           answer(500, json, R"("error")")
               .logs({failedLine.arg(500).arg(R"("error")"), notObject.arg("a string")}));
    addRow(
        "500 number",
        answer(500, json, "42").logs({failedLine.arg(500).arg("42"), notObject.arg("a number")}));
    addRow(
        "500 null",
        answer(500, json, "null").logs({failedLine.arg(500).arg("null"), notObject.arg("null")}));
    addRow("500 false", answer(500, json, "false")
                            .logs({failedLine.arg(500).arg("false"), notObject.arg("a boolean")}));

    // The column counts from 1: the brace is column 1, the quote that opens the value is 10, the a
    // is 11, the backslash 12 and the q 13, which is where the parser stops.
    const QByteArray unknownEscape = R"({"error":"a\qb"})";
    addRow("500 unknown escape",
           answer(500, json, unknownEscape)
               .logs({failedLine.arg(500).arg(QString(unknownEscape)),
                      parseFailure + "parse error at line 1, column 13: syntax error while "
                                     "parsing value - invalid string: forbidden character "
                                     "after backslash; last read: '\"a\\q'"}));
    // The mark stays in the console line as U+FEFF, yet the JSON after it is still parsed and its
    // error shown.
    const QByteArray withMark = "\xef\xbb\xbf" + past;
    addRow("byte-order mark before the JSON",
           answer(400, json, withMark)
               .logs({failedLine.arg(400).arg(u"\ufeff"_qs + QString(past))})
               .shows(errorDialog, "Date is in the past"));

    const QByteArray cafeBytes = "caf\xc3\xa9";
    addRow("charset=UTF-8", answer(200, "text/plain; charset=UTF-8", cafeBytes)
                                .logs({successLine(cafe)})
                                .shows(resultDialog, cafe));
    addRow("charset quoted utf-8", answer(200, "text/plain; charset=\"utf-8\"", cafeBytes)
                                       .logs({successLine(cafe)})
                                       .shows(resultDialog, cafe));
    // The name without a hyphen is not taken as UTF-8, so the two bytes of the accented letter
    // come out as two characters.
    addRow("charset=utf8 is Latin-1", answer(200, "text/plain; charset=utf8", cafeBytes)
                                          .logs({successLine(cafeAsLatin1)})
                                          .shows(resultDialog, cafeAsLatin1));
    // Byte 80 is the euro sign in real windows-1252. The expected U+0080 shows that the bytes are
    // mapped one to one, as Latin-1 does.
    addRow("charset=windows-1252 is Latin-1",
           answer(200, "text/plain; charset=windows-1252", "\x80\xe9")
               .logs({successLine(u"\u0080\u00e9"_qs)})
               .shows(resultDialog, u"\u0080\u00e9"_qs));
    addRow("no content-type is Latin-1", answer(200, noContentType, cafeBytes)
                                             .logs({successLine(cafeAsLatin1)})
                                             .shows(resultDialog, cafeAsLatin1));
    // JSON gets no special treatment: without a charset its bytes are read as Latin-1 too, and
    // both the console line and the dialog show the two-character form.
    const QByteArray cafeError = "{\"error\":\"caf\xc3\xa9\"}";
    addRow("JSON without charset is Latin-1",
           answer(400, "application/json", cafeError)
               .logs({failedLine.arg(400).arg(QString::fromLatin1(cafeError))})
               .shows(errorDialog, cafeAsLatin1));

    // A body that does not decode escapes before any line is written, on either path.
    addRow("us-ascii byte above 127",
           answer(200, "text/plain; charset=us-ascii", cafeBytes).escapes());
    addRow("malformed UTF-8 on success", answer(200, utf8, "caf\xc3").escapes());
    addRow("malformed UTF-8 on failure", answer(400, json, "{\"error\":\"\xff\"}").escapes());
    // In this row and the next two the body is plain ASCII, so it is the content-type value itself
    // that makes the call throw: a semicolon with no parameter, blanks around the equals sign, and
    // an empty value.
    addRow("semicolon with nothing after", answer(200, "text/plain;", "x").escapes());
    addRow("blanks around equals", answer(500, "text/plain; charset = utf-8", past).escapes());
    addRow("empty content-type", answer(200, "", "x").escapes());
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
    // A row that escapes does not return here. It goes on to the checks below with no lines and no
    // dialog, which proves that nothing was written or shown before the exception.
    if (escapes)
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 awaitTask(submission::handleAnswer(answer, m_window->homePage())));
    else
        awaitTask(submission::handleAnswer(answer, m_window->homePage()));

    QCOMPARE(console.bytes(), consoleBytes(lines));
    ui::PageStack* stack = m_window->stack();
    if (dialog.isEmpty()) {
        QCOMPARE(openLayerCount(*stack), 0);
        return;
    }
    QCOMPARE(openLayerCount(*stack), 1);
    QWidget* card = stack->topLayer()->content();
    QCOMPARE(card->objectName(), dialog);
    const QString label = dialog == u"resultDialog" ? u"urlText"_qs : u"errorText"_qs;
    const auto* view = card->findChild<ui::SelectableText*>(label);
    // The expected text goes through ui::shownText, so a row longer than the dialog shows is
    // compared by its visible start and its count of hidden characters.
    const ui::ShownText expected = ui::shownText(dialogText);
    QCOMPARE(view->text(), expected.shown);
    QCOMPARE(view->hiddenCharacters(), expected.hiddenCharacters);
}

void HandleAnswerTest::writesAndShowsNothingOnceTheContextIsGone_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // Longer than one slice: the rest is decoded on later turns, when the window is gone.
    const QByteArray text(http::TextChecker::defaultSliceBytes + 1, 'a');
    QTest::newRow("result") << 200 << text;
    QTest::newRow("error") << 400 << R"({"error":")" + text + R"("})";
}

void HandleAnswerTest::writesAndShowsNothingOnceTheContextIsGone() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    OutputCapture console(stdout);
    // The coroutine runs as soon as it is called and suspends with part of the body still to
    // decode. Destroying the window before awaiting it therefore takes the context away in the
    // middle of the work, and the task must still finish without output.
    QCoro::Task<> handling = submission::handleAnswer(
        makeAnswer(status, "application/json; charset=utf-8", body), m_window->homePage());
    m_window.reset();
    awaitTask(std::move(handling));
    QCOMPARE(console.bytes(), QByteArray());
}

void HandleAnswerTest::showsAShortAnswerWithoutWaitingForTheLoop_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("shownAtOnce");
    // No frame of the busy overlay between a link and its dialog.
    QTest::newRow("link") << QByteArray("https://x.example/countdown/1") << true;
    // A long text's console line and dialog wait for turns of their own.
    QTest::newRow("long text") << QByteArray(5000, 'a') << false;
}

void HandleAnswerTest::showsAShortAnswerWithoutWaitingForTheLoop() {
    QFETCH(QByteArray, body);
    QFETCH(bool, shownAtOnce);
    OutputCapture console(stdout);
    QCoro::Task<> handling =
        submission::handleAnswer(makeAnswer(200, "text/plain", body), m_window->homePage());
    // Checked before any event loop runs. A link has to be finished and on screen when the call
    // returns, while for 5000 bytes the task is still pending and no layer is open. After
    // awaitTask both rows end in the same state.
    QCOMPARE(handling.isReady(), shownAtOnce);
    QCOMPARE(openLayerCount(*m_window->stack()), shownAtOnce ? 1 : 0);
    awaitTask(std::move(handling));
    QCOMPARE(openLayerCount(*m_window->stack()), 1);
    QCOMPARE(console.lines(), QStringList{successLine(QString(body))});
}

namespace {
constexpr qsizetype tenMiB = 10 * 1024 * 1024;

// "k0000000", "k0000001", ...: keys whose text order is their number's.
QByteArray keyOf(int number) {
    // Padding to seven digits makes text order equal numeric order, as k0000009 sorts before
    // k0000010. This holds up to 9,999,999.
    return '"' + QByteArray::number(number).rightJustified(7, '0').prepend('k') + '"';
}

// Members `"k…":n` up to 10 MiB, in ascending order of their keys.
QByteArrayList tenMiBOfMembers() {
    QByteArrayList members;
    qsizetype size = 0;
    for (int i = 0; size < tenMiB; ++i) {
        members.append(keyOf(i) + ':' + QByteArray::number(i % 10));
        // The added 1 is the comma that join() will put in. A member is 12 bytes, so 13 with its
        // comma, and the loop stops after 806,597 members.
        size += members.last().size() + 1;
    }
    return members;
}

QByteArrayList reversed(QByteArrayList list) {
    std::reverse(list.begin(), list.end());
    return list;
}

// Copies of `unit` joined by commas up to 10 MiB.
QByteArray tenMiBOf(const QByteArray& unit) {
    // Dividing by the unit's size plus its comma and adding one rounds up, so the joined text is
    // never shorter than tenMiB, even without a comma after the last copy.
    QByteArrayList units(tenMiB / (unit.size() + 1) + 1, unit);
    return units.join(',');
}
} // namespace

void HandleAnswerTest::readsAnErrorOfAnyShapeInAboutTheTimeOfAPlainOne_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("dialogText");

    const QByteArray past = "Date is in the past";
    const QByteArrayList members = tenMiBOfMembers();
    QTest::newRow("many keys in descending order")
        << "{" + reversed(members).join(',') + R"(,"error":")" + past + "\"}" << QString(past);
    QByteArrayList shuffled = members;
    // The fixed seed gives the same sequence of random numbers on every run, so the measured times
    // belong to the same input.
    std::shuffle(shuffled.begin(), shuffled.end(), QRandomGenerator(32));
    QTest::newRow("many keys in random order")
        << R"({"error":")" + past + "\"," + shuffled.join(',') + "}" << QString(past);
    // The wanted text comes last, after all the copies with another text, so the row also fixes
    // that the last of several equal keys wins.
    const QByteArray repeated = tenMiBOf(R"("error":"Another error")");
    QTest::newRow("error repeated")
        << "{" + repeated + R"(,"error":")" + past + "\"}" << QString(past);
    // Shown as compact JSON, with its members in ascending order of their keys.
    QTest::newRow("error an object of many keys in descending order")
        << R"({"error":{)" + reversed(members).join(',') + "}}"
        << QString("{" + members.join(',') + "}");
    // Each unit opens 258 levels: 255 arrays, an object, an array and an object. The joined units
    // appear twice in the body, once under a key that is ignored and once under error, so it is
    // over 20 MiB.
    const QByteArray nested = QByteArray(255, '[') + R"({"a":[{"b":null}]})" + QByteArray(255, ']');
    const QByteArray deep = tenMiBOf(nested);
    QTest::newRow("deep nesting") << R"({"x":[)" + deep + R"(],"error":[)" + deep + "]}"
                                  << QString("[" + deep + "]");
    // Four strings of a quarter of tenMiB each make up the body: one as a key, one as its value
    // and two inside error. The escaped one repeats a 10-byte unit, which becomes 6 bytes when
    // written again, since the accented letter takes two bytes in UTF-8 while the line break and
    // the quote stay escaped.
    const QByteArray longString = '"' + QByteArray(tenMiB / 4, 'a') + '"';
    // Written again as Qt writes it: the escape of a character that needs none undone.
    const qsizetype escapes = tenMiB / 4 / 10;
    const QByteArray escaped = '"' + QByteArray(R"(\u00e9\n\")").repeated(escapes) + '"';
    const QByteArray written = '"' + QByteArray("\xc3\xa9\\n\\\"").repeated(escapes) + '"';
    QTest::newRow("long strings") << "{" + longString + ":" + longString + R"(,"error":[)" +
                                         longString + ',' + escaped + "]}"
                                  << QString::fromUtf8("[" + longString + ',' + written + "]");
}

void HandleAnswerTest::readsAnErrorOfAnyShapeInAboutTheTimeOfAPlainOne() {
    QFETCH(QByteArray, body);
    QFETCH(QString, dialogText);

    // Until the error dialog shows, as the user waits for it; the shortest of two runs. The
    // dialog's text: its start, and the count of characters left out.
    const auto handle = [this](const QByteArray& answerBody) {
        qint64 shortest = std::numeric_limits<qint64>::max();
        QString shown = QStringLiteral("<no dialog>");
        qsizetype hidden = -1;
        for (int run = 0; run < 2; ++run) {
            OutputCapture console(stdout);
            QElapsedTimer timer;
            timer.start();
            awaitTask(submission::handleAnswer(
                makeAnswer(400, "application/json; charset=utf-8", answerBody),
                m_window->homePage()));
            shortest = std::min(shortest, timer.elapsed());
            ui::PageStack* stack = m_window->stack();
            if (openLayerCount(*stack) != 1)
                return std::tuple(shortest, QStringLiteral("<no dialog>"), qsizetype(-1));
            const auto* view =
                stack->topLayer()->content()->findChild<ui::SelectableText*>("errorText");
            shown = view->text();
            hidden = view->hiddenCharacters();
            // Takes the dialog away so that the next run, or the next call of this lambda, starts
            // from an empty stack and again expects exactly one layer.
            stack->pop();
        }
        return std::tuple(shortest, shown, hidden);
    };
    // The 12 characters subtracted are the 10 of {"error":" and the 2 of the closing quote and
    // brace, so the plain body is exactly as long as the body under test and the two times can be
    // compared.
    const QByteArray plainBody = R"({"error":")" + QByteArray(body.size() - 12, 'a') + "\"}";
    const auto [plainTime, plainText, plainHidden] = handle(plainBody);
    const ui::ShownText plainExpected = ui::shownText(QString(body.size() - 12, u'a'));
    QCOMPARE(plainText, plainExpected.shown);
    QCOMPARE(plainHidden, plainExpected.hiddenCharacters);
    QVERIFY(body.size() >= tenMiB);
    const auto [time, text, hidden] = handle(body);
    const ui::ShownText expected = ui::shownText(dialogText);
    QCOMPARE(text, expected.shown);
    QCOMPARE(hidden, expected.hiddenCharacters);
    qInfo("%lld ms, the plain body %lld ms", time, plainTime);
    // A read that went quadratic again would take a hundred times as long (800,000 keys took
    // 142 s); the sorted member's n log n weighs more where the sanitizers check every access.
#if defined(__SANITIZE_ADDRESS__)
    constexpr qint64 allowedFactor = 10;
#else
    constexpr qint64 allowedFactor = 3;
#endif
    // The limit is relative, so it does not depend on the speed of the machine: a plain time of 40
    // ms allows 120 ms at factor 3. Raising the plain time to at least 1 keeps a reading of 0 ms
    // from allowing nothing.
    QVERIFY2(time <= allowedFactor * std::max<qint64>(plainTime, 1),
             qPrintable(QStringLiteral("%1 ms for %2 ms").arg(time).arg(plainTime)));
}

void HandleAnswerTest::showsTheStartOfALongAnswerAndOpensItWhole_data() {
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    const qsizetype limit = ui::SelectableText::maxShownCharacters;
    // Sequences of every length, one of them a pair across the dialog's limit, and at every
    // place of the slices' cuts, up to the body's limit.
    const QString unit = u"\u00e9\u20ac\U0001F600x"_qs;
    // After limit - 3 letters come U+00E9 and U+20AC, and then the surrogate pair at places limit
    // - 1 and limit. A cut at the limit would split the pair, so only limit - 1 code units are
    // expected. One unit is 10 bytes of UTF-8 (2 + 3 + 4 + 1), which keeps the body within 10 MiB.
    const QString utf8Text =
        QString(limit - 3, u'a') + unit.repeated((tenMiB - limit) / unit.toUtf8().size());
    QTest::newRow("10 MiB of UTF-8")
        << "text/plain; charset=utf-8" << utf8Text.toUtf8() << utf8Text << utf8Text.left(limit - 1);
    QByteArray everyByte;
    for (int byte = 0; byte < 256; ++byte)
        everyByte.append(char(byte));
    // Every byte value is a valid Latin-1 character of one code unit, control characters included,
    // so the visible part is exactly the first limit bytes.
    const QByteArray latin1 = everyByte.repeated(4096);
    QTest::newRow("1 MiB of Latin-1") << noContentType << latin1 << QString::fromLatin1(latin1)
                                      << QString::fromLatin1(latin1.left(limit));
}

// The dialog makes only the text it shows; the console line and Open URL get the whole text.
void HandleAnswerTest::showsTheStartOfALongAnswerAndOpensItWhole() {
    QFETCH(QString, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    FakeUrlLauncher& launcher = FakeUrlLauncher::install();
    // Removes the fake launcher even when a failed check returns from the test early, so later
    // tests do not find it installed.
    const auto uninstall = qScopeGuard([] { platform::UrlLauncher::setInstance(nullptr); });

    OutputCapture console(stdout);
    awaitTask(submission::handleAnswer(makeAnswer(200, contentType, body), m_window->homePage()));
    QVERIFY(console.bytes() == successLine(text).toUtf8() + '\n');

    QCOMPARE(openLayerCount(*m_window->stack()), 1);
    ui::ModalLayer* layer = m_window->stack()->topLayer();
    auto* view = layer->findChild<ui::SelectableText*>("urlText");
    QCOMPARE(view->text(), shown);
    // Hidden characters are counted as code points, not UTF-16 units, so the surrogate pair
    // dropped at the limit counts as one.
    QCOMPARE(view->hiddenCharacters(), text.toUcs4().size() - shown.toUcs4().size());
    QVERIFY(layer->findChild<QLabel*>("hiddenCharactersNote"));

    QTest::mouseClick(layer->findChild<QPushButton*>("openUrlButton"), Qt::LeftButton);
    // The launcher is asked and then called on later turns of the loop, so both counts are waited
    // for. Each call must receive the whole text, not the shortened one in the dialog.
    QTRY_COMPARE(launcher.canLaunchCalls.size(), 1);
    QVERIFY(launcher.canLaunchCalls.first() == text);
    QTRY_COMPARE(launcher.launchCalls.size(), 1);
    QVERIFY(launcher.launchCalls.first() == text);
}

void HandleAnswerTest::failureToOpenErrorDialogBecomesParseFailureLine() {
    // With no page stack among its parents the widget gives the dialog nowhere to open. On the
    // error path that exception is caught and its message written after the parse failure prefix,
    // so the task ends normally.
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
    // On the success path the same failure reaches the caller as a std::logic_error. The success
    // line is already written by then, unlike with a body that does not decode, where nothing is
    // written at all.
    QVERIFY_THROWS_EXCEPTION(
        std::logic_error,
        awaitTask(submission::handleAnswer(makeAnswer(200, "text/plain", "https://x.example"),
                                           &outsideAnyStack)));
    QCOMPARE(console.lines(), QStringList{successLine("https://x.example")});
}

// A console line long enough to take several turns of the loop is written whole, even when the
// loop ends before its last turn.
void HandleAnswerTest::finishesALongLineWhenTheLoopEnds() {
    const QByteArray body(3 * 1024 * 1024, 'a');
    OutputCapture console(stdout);
    QCoro::Task<> handling = submission::handleAnswer(
        makeAnswer(200, "text/plain; charset=utf-8", body), m_window->homePage());
    // Quits once the line has begun (its captured file has grown), while it has turns to go.
    QTimer poll;
    // A zero interval lets the check run between the turns that write the line. The flush moves
    // buffered bytes into the file, so a position above 0 means that writing has begun.
    QObject::connect(&poll, &QTimer::timeout, qApp, [] {
        std::fflush(stdout);
        if (::lseek(::fileno(stdout), 0, SEEK_CUR) > 0)
            QCoreApplication::quit();
    });
    poll.start(0);
    QCoreApplication::exec();
    // The task is still suspended, yet the whole line must already be there: the rest was written
    // when the loop ended, without waiting for the coroutine's remaining turns.
    QVERIFY(!handling.isReady());
    QVERIFY(console.bytes() == successLine(QString::fromLatin1(body)).toUtf8() + '\n');
    // A loop that runs again resumes it, and it ends without writing the line twice.
    QTRY_VERIFY(handling.isReady());
    QVERIFY(console.bytes() == successLine(QString::fromLatin1(body)).toUtf8() + '\n');
}

int main(int argc, char** argv) {
    // Widgets can only be created while a QApplication exists. The test object itself creates
    // none, since its window is built in init().
    QApplication application(argc, argv);
    HandleAnswerTest test;
    return runTestsWithSeparateLog(&test, argc, argv);
}
#include "tst_handle_answer.moc"
