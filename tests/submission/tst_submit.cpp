#include "app_window.h"
#include "endpoint_path.h"
#include "form/api_call_form_state.h"
#include "form/form_screen.h"
#include "gzip.h"
#include "http/curl_library.h"
#include "output_capture.h"
#include "page_stack_window.h"
#include "platform/display_settings.h"
#include "raw_request.h"
#include "scripted_http_server.h"
#include "test_certificates.h"
#include "test_main.h"
#include "ui/action_button.h"
#include "ui/busy_overlay.h"
#include "ui/form.h"
#include "ui/notice_bar.h"
#include "ui/page_stack.h"
#include "ui/selectable_text.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTest>

namespace {

using Server = ScriptedHttpServer;

const QByteArray plainText = "text/plain; charset=utf-8";

enum class Failure {
    UntrustedCertificate,
    RefusedConnection,
    ResetMidAnswer,
    MissingEndpoint,
    KeyWithLineBreak,
    BadContentType,
    SixRedirects,
    GzipBomb,
};

// The real window, its console and its unhandled-error reports, with the service's address and
// key in the environment as a user would set them.
struct SubmitFixture {
    OutputCapture out{stdout};
    OutputCapture err{stderr};
    AppWindow app;

    SubmitFixture(const QUrl& endpoint, const QString& key = QStringLiteral("abcdefg")) {
        qputenv("NORTAVEL_ENDPOINT_URL", endpoint.toString().toUtf8());
        qputenv("NORTAVEL_API_KEY", key.toUtf8());
    }
    ~SubmitFixture() {
        qunsetenv("NORTAVEL_ENDPOINT_URL");
        qunsetenv("NORTAVEL_API_KEY");
    }

    FormScreen& screen() const { return app.screen(); }
    ApiCallFormState& state() const { return app.state(); }

    void fillIn(const QString& name, const QString& message) const {
        AppWindow::type(screen().nameField->lineEdit(), name);
        AppWindow::type(screen().messageField->lineEdit(), message);
    }
    // Presses Submit and waits until the submission has ended, however it ended.
    void submitAndWait() const {
        AppWindow::click(screen().submitButton);
        QTRY_VERIFY_WITH_TIMEOUT(!state().isSubmitting, 20000);
        QTRY_VERIFY(!screen().busyOverlay());
    }
    QString dialogText(const char* label) const {
        ui::ModalLayer* layer = app.topLayer();
        auto* text = layer ? layer->findChild<ui::SelectableText*>(label) : nullptr;
        return text ? text->text() : QString();
    }
};

} // namespace

Q_DECLARE_METATYPE(Failure)

class SubmitTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void postsTheFormAndShowsTheGeneratedUrl();
    void showsTheServiceErrorText();
    void failedValidationSendsNothing();
    void failureLeavesTheFormUsable_data();
    void failureLeavesTheFormUsable();
    void eachSubmissionOpensItsOwnConnection();
    void serviceThatNeverAnswersKeepsTheFormBusy();
    void cancelEndsARequestThatGetsNoAnswer_data();
    void cancelEndsARequestThatGetsNoAnswer();
    void closingTheWindowDuringASubmissionIsSafe();
    void failureNoticeStaysUntilSubmitIsPressedAgain();
};

void SubmitTest::initTestCase() {
    // AppWindow reads the settings in test mode; no file of an earlier run may be left there.
    QStandardPaths::setTestModeEnabled(true);
    QFile::remove(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                  "/nortavel/nortavel.conf");
    http::initHttpClientLibrary();
    platform::setHostPrefers24HourClockForTesting(false);
}

void SubmitTest::cleanup() {
    http::setExtraCaBundleForTesting({});
}

void SubmitTest::postsTheFormAndShowsTheGeneratedUrl() {
    Server server(Server::Transport::Tls);
    http::setExtraCaBundleForTesting(TestCertificates::instance().caFile());
    const QByteArray url = "http://127.0.0.1:8080/countdown/42\n";
    server.addAnswer(Server::answer(200, {{"content-type", plainText}}, url));
    SubmitFixture f(server.url(endpointPath));

    f.fillIn(QStringLiteral("Grüße & more"), "See you!");
    f.submitAndWait();

    QCOMPARE(server.requests().size(), 1);
    const RawRequest request = RawRequest::parse(server.requests().first());
    QCOMPARE(request.requestLine, endpointRequestLine());
    QCOMPARE(request.header("api-key"), QByteArray("abcdefg"));
    QCOMPARE(request.body, QByteArray("name_form=Gr%C3%BC%C3%9Fe+%26+more&date_form=2026-03-15"
                                      "&time_form=12%3A00+AM&message_form=See+you%21"));

    QCOMPARE(f.out.bytes(), "API call successful. Response: " + url + "\n");
    QCOMPARE(f.dialogText("urlText"), QString::fromUtf8(url));
    QVERIFY(unhandledErrorReports(f.err).isEmpty());
    QCOMPARE(f.screen().nameField->text(), QStringLiteral("Grüße & more"));
    QCOMPARE(f.state().nameText, QStringLiteral("Grüße & more"));
    QCOMPARE(f.state().messageText, QString("See you!"));
}

void SubmitTest::showsTheServiceErrorText() {
    Server server;
    const QByteArray body = R"({"error":"Date is in the past"})";
    server.addAnswer(Server::answer(400, {{"content-type", "application/json"}}, body));
    SubmitFixture f(server.url(endpointPath));

    f.submitAndWait();
    QCOMPARE(f.out.lines(), QStringList{"API call failed. Status code: 400, Response: " + body});
    QCOMPARE(f.dialogText("errorText"), QString("Date is in the past"));
    QVERIFY(unhandledErrorReports(f.err).isEmpty());
}

void SubmitTest::failedValidationSendsNothing() {
    Server server;
    server.setRepeatedAnswer(Server::answer(200));
    SubmitFixture f(server.url());
    f.screen().timeField->lineEdit()->setText(QString());

    AppWindow::click(f.screen().submitButton);
    QApplication::processEvents();
    QCOMPARE(f.screen().timeField->errorText(), QString("Please select a time"));
    QCOMPARE(f.state().isSubmitting, false);
    QCOMPARE(server.connectionCount(), 0);
    QVERIFY(f.out.bytes().isEmpty());
}

void SubmitTest::failureLeavesTheFormUsable_data() {
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<int>("connections");
    QTest::newRow("untrusted certificate") << Failure::UntrustedCertificate << 1;
    QTest::newRow("refused connection") << Failure::RefusedConnection << 0;
    QTest::newRow("reset in the middle of the answer") << Failure::ResetMidAnswer << 1;
    QTest::newRow("missing endpoint setting") << Failure::MissingEndpoint << 0;
    QTest::newRow("api key with a line break") << Failure::KeyWithLineBreak << 0;
    QTest::newRow("content-type that does not parse") << Failure::BadContentType << 1;
    QTest::newRow("six redirects in a row") << Failure::SixRedirects << 6;
    QTest::newRow("gzip bomb") << Failure::GzipBomb << 1;
}

void SubmitTest::failureLeavesTheFormUsable() {
    QFETCH(Failure, failure);
    QFETCH(int, connections);
    Server server(failure == Failure::UntrustedCertificate ? Server::Transport::Tls
                                                           : Server::Transport::Plain);
    QUrl endpoint = server.url(endpointPath);
    QString key = "abcdefg";
    switch (failure) {
    case Failure::UntrustedCertificate:
    case Failure::MissingEndpoint:
        break;
    case Failure::RefusedConnection:
        endpoint = closedLoopbackUrl(endpointPath);
        break;
    case Failure::ResetMidAnswer:
        server.addReset("HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\nhttp://127.0");
        break;
    case Failure::KeyWithLineBreak:
        key = "abc\r\nX-Injected: 1";
        break;
    case Failure::BadContentType:
        server.addAnswer(Server::answer(200, {{"content-type", "text/plain;"}}, "http://x/1"));
        break;
    case Failure::SixRedirects:
        // Each 303 goes to a new place, so only the limit stops the chain.
        for (int i = 1; i <= 6; ++i)
            server.addAnswer(Server::answer(303, {{"location", "/hop" + QByteArray::number(i)}}));
        break;
    case Failure::GzipBomb:
        server.addAnswer(Server::answer(200, {{"content-encoding", "gzip"}},
                                        gzipCompress(QByteArray(64 * 1024 * 1024, 'a'))));
        break;
    }
    server.setRepeatedAnswer(Server::answer(200, {{"content-type", plainText}}, "http://x/1"));
    SubmitFixture f(endpoint, key);
    if (failure == Failure::MissingEndpoint)
        qunsetenv("NORTAVEL_ENDPOINT_URL");

    f.fillIn("Launch", "Soon");
    f.submitAndWait();

    QCOMPARE(server.connectionCount(), connections);
    QCOMPARE(f.state().isSubmitting, false);
    QVERIFY(f.screen().submitButton->isEnabled());
    QCOMPARE(f.screen().nameField->text(), QString("Launch"));
    QCOMPARE(f.screen().messageField->text(), QString("Soon"));
    QCOMPARE(f.out.bytes(), QByteArray());
    QCOMPARE(openLayerCount(f.app.pageStack()), 0);
    const QStringList reports = unhandledErrorReports(f.err);
    QCOMPARE(reports.size(), 1);
    QVERIFY2(!reports.first().contains("abc"), "the key must not leak into the report");

    // The window shows the same message, without a dialog; a notice's accessible name is the
    // text it shows.
    auto* notice = f.app.window()->findChild<ui::NoticeBar*>();
    QVERIFY(notice && notice->isVisible());
    QCOMPARE("Unhandled error: " + notice->accessibleName(), reports.first());
}

void SubmitTest::failureNoticeStaysUntilSubmitIsPressedAgain() {
    SubmitFixture f(closedLoopbackUrl(endpointPath));
    f.fillIn("Launch", "");
    AppWindow::click(f.screen().submitButton);
    QTRY_COMPARE(unhandledErrorReports(f.err).size(), 1);

    auto* notice = f.app.window()->findChild<ui::NoticeBar*>();
    QVERIFY(notice && notice->isVisible());
    QCOMPARE(notice->kind(), ui::NoticeBar::Kind::Failure);
    // Beneath the form, which it pushes up: Submit shows in full above it.
    QTRY_VERIFY(!f.screen().busyOverlay());
    const QRect submit(f.screen().submitButton->mapTo(f.app.window(), QPoint(0, 0)),
                       f.screen().submitButton->size());
    QVERIFY(submit.bottom() < notice->geometry().top());
    QCOMPARE(f.app.window()->childAt(submit.center()), f.screen().submitButton);
    QCOMPARE(openLayerCount(f.app.pageStack()), 0);
    // The keys still go to the form.
    f.screen().nameField->lineEdit()->setFocus();
    QTest::keyClicks(QApplication::focusWidget(), "!");
    QCOMPARE(f.screen().nameField->text(), QString("Launch!"));

    // Pressing Submit again takes it away while the new request runs; its failure brings it back.
    Server server;
    server.addStall();
    qputenv("NORTAVEL_ENDPOINT_URL", server.url(endpointPath).toString().toUtf8());
    QTRY_VERIFY(f.screen().submitButton->isEnabled());
    AppWindow::click(f.screen().submitButton);
    QVERIFY(!notice->isVisible());
    QTRY_COMPARE(server.requests().size(), 1);
    server.closeConnections();
    QTRY_COMPARE(unhandledErrorReports(f.err).size(), 2);
    QVERIFY(notice->isVisible());
    QCOMPARE("Unhandled error: " + notice->accessibleName(), unhandledErrorReports(f.err).last());
    QCOMPARE(f.screen().nameField->text(), QString("Launch!"));
}

void SubmitTest::eachSubmissionOpensItsOwnConnection() {
    Server server;
    server.setRepeatedAnswer(Server::answer(200, {{"content-type", plainText}}, "http://x/1"));
    SubmitFixture f(server.url(endpointPath));

    f.submitAndWait();
    f.app.pageStack().pop();
    f.submitAndWait();
    QCOMPARE(server.connectionCount(), 2);
    QCOMPARE(server.requests().size(), 2);
    QCOMPARE(f.out.lines().size(), 2);
}

void SubmitTest::serviceThatNeverAnswersKeepsTheFormBusy() {
    Server server;
    server.addStall();
    SubmitFixture f(server.url(endpointPath));
    f.fillIn("Launch", "");

    AppWindow::click(f.screen().submitButton);
    QTRY_COMPARE(server.requests().size(), 1);
    QVERIFY(f.state().isSubmitting);
    QVERIFY(f.screen().busyOverlay());
    QVERIFY(!f.screen().submitButton->isEnabled());

    server.closeConnections();
    QTRY_VERIFY(!f.state().isSubmitting);
    QTRY_COMPARE(unhandledErrorReports(f.err).size(), 1);
    QCOMPARE(f.screen().nameField->text(), QString("Launch"));
}

void SubmitTest::cancelEndsARequestThatGetsNoAnswer_data() {
    QTest::addColumn<bool>("byEscape");
    QTest::newRow("Cancel clicked") << false;
    QTest::newRow("Escape pressed") << true;
}

void SubmitTest::cancelEndsARequestThatGetsNoAnswer() {
    QFETCH(bool, byEscape);
    Server server;
    server.addStall();
    SubmitFixture f(server.url(endpointPath));
    f.fillIn("Launch", "Soon");

    AppWindow::click(f.screen().submitButton);
    QTRY_COMPARE(server.requests().size(), 1);
    ui::BusyOverlay* overlay = f.screen().busyOverlay();
    QVERIFY(overlay);
    QTRY_VERIFY(overlay->cancelButton()->isVisible() && overlay->cancelButton()->isEnabled());
    QCOMPARE(server.closedByClientCount(), 0);
    if (byEscape) {
        QCOMPARE(QApplication::focusWidget(), overlay);
        QTest::keyClick(overlay, Qt::Key_Escape);
    } else {
        AppWindow::click(overlay->cancelButton());
    }

    // The server sees its connection closed; the form is free again, with its text.
    QTRY_COMPARE(server.closedByClientCount(), 1);
    QTRY_VERIFY(!f.screen().busyOverlay());
    QVERIFY(!f.state().isSubmitting);
    QVERIFY(f.screen().submitButton->isEnabled());
    QCOMPARE(QApplication::focusWidget(), f.screen().submitButton);
    QCOMPARE(f.screen().nameField->text(), QString("Launch"));
    QCOMPARE(f.screen().messageField->text(), QString("Soon"));
    QCOMPARE(openLayerCount(f.app.pageStack()), 0);
    QCOMPARE(f.out.bytes(), QByteArray());
    // Reported as a failure, and the notice says what may have happened.
    const QStringList reports = unhandledErrorReports(f.err);
    QCOMPARE(reports.size(), 1);
    auto* notice = f.app.window()->findChild<ui::NoticeBar*>();
    QVERIFY(notice && notice->isVisible());
    QCOMPARE("Unhandled error: " + notice->accessibleName(), reports.first());
    QVERIFY(notice->message().contains("cancelled"));
    QVERIFY(notice->message().contains("may still have made the countdown"));
    QCOMPARE(server.connectionCount(), 1);
}

void SubmitTest::closingTheWindowDuringASubmissionIsSafe() {
    Server server;
    server.addStall();
    SubmitFixture f(server.url(endpointPath));
    AppWindow::click(f.screen().submitButton);
    QTRY_COMPARE(server.requests().size(), 1);

    f.app.window()->close();
    QTRY_VERIFY(!f.app.window());
    // The exchange ends after the form is gone: its failure is still reported, nothing else.
    server.closeConnections();
    QTRY_COMPARE(unhandledErrorReports(f.err).size(), 1);
    QCOMPARE(f.out.bytes(), QByteArray());
}

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // One test closes its window; the others still need the application.
    QApplication::setQuitOnLastWindowClosed(false);
    SubmitTest test;
    return runTestsWithSeparateLog(&test, argc, argv);
}

#include "tst_submit.moc"
