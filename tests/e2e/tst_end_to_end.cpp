// The whole road: the real countdown service on a free loopback port, the real window driven by
// keyboard and mouse, the generated page fetched back.
#include "app_window.h"
#include "form/api_call_form_state.h"
#include "form/form_screen.h"
#include "http/curl_library.h"
#include "output_capture.h"
#include "platform/display_settings.h"
#include "service_process.h"
#include "test_main.h"
#include "ui/action_button.h"
#include "ui/form.h"
#include "ui/page_stack.h"
#include "ui/selectable_text.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimeEdit>

namespace {

const QString serviceKey = QStringLiteral("e2e-secret-key");

// Starts a fresh service for the calling test. The key reaches it through its environment, and the
// process object is handed to the caller, who must keep it for as long as the service is needed.
ServiceProcess startService() {
    return ServiceProcess(QStringLiteral(NORTAVEL_SERVICE_EXECUTABLE), {"--in-memory"},
                          ServiceProcess::environmentWithKey(serviceKey.toUtf8()));
}

struct Page {
    int status = 0;
    QString html;
};

// Gets the URL while running the event loop. After 10 seconds without an answer it returns a
// default Page, whose status 0 and empty text fail the caller's checks. The spy is attached before
// the loop runs again, so the finished signal can't slip past it.
Page fetch(const QString& url) {
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(url)));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!finished.wait(10000))
        return {};
    Page page{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
              QString::fromUtf8(reply->readAll())};
    reply->deleteLater();
    return page;
}

} // namespace

class EndToEndTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void generatesACountdownPageFromTheForm();
    void wrongKeyShowsTheServiceError();
};

void EndToEndTest::initTestCase() {
    http::initHttpClientLibrary();
    // Fixes the clock style for the whole run: the time field's expected "6:30 PM" would depend on
    // the host's settings otherwise.
    platform::setHostPrefers24HourClockForTesting(false);
}

// Runs after each test, also after a failed one, so that one test's endpoint and key don't reach
// the next.
void EndToEndTest::cleanup() {
    qunsetenv("NORTAVEL_ENDPOINT_URL");
    qunsetenv("NORTAVEL_API_KEY");
}

void EndToEndTest::generatesACountdownPageFromTheForm() {
    ServiceProcess service = startService();
    QVERIFY2(!service.baseUrl().isEmpty(), service.errors().constData());
    // Set before the window is built, so the values are in place whenever the app reads them.
    qputenv("NORTAVEL_ENDPOINT_URL", service.endpoint().toUtf8());
    qputenv("NORTAVEL_API_KEY", serviceKey.toUtf8());
    OutputCapture out(stdout);
    AppWindow app(QDateTime::currentDateTime());
    FormScreen& screen = app.screen();

    // Both texts carry markup, an ampersand and non-ASCII letters, to test escaping and UTF-8 on
    // the way through the form, the request and the page.
    const QString name = QStringLiteral("Tom & Jerry's <b>Grüße</b>");
    const QString message =
        QStringLiteral("Bring snacks & drinks: ½ price <script>alert(1)</script>");
    AppWindow::type(screen.nameField->lineEdit(), name);
    AppWindow::type(screen.messageField->lineEdit(), message);

    // Ten days after tomorrow, by keyboard in the date picker.
    AppWindow::click(screen.dateField->lineEdit());
    QTRY_VERIFY(app.topLayer());
    auto* calendar = app.topLayer()->findChild<QCalendarWidget*>();
    // Counted from the day the calendar itself opened on, so the expected date also holds across
    // the end of a month or a year.
    const QDate day = calendar->selectedDate().addDays(10);
    // The calendar may pass the focus on to a widget inside it, which is why the keys go to
    // whichever widget has the focus.
    calendar->setFocus();
    for (int i = 0; i < 10; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    QCOMPARE(calendar->selectedDate(), day);
    AppWindow::click(app.topLayer()->findChild<QPushButton*>("okButton"));
    QTRY_COMPARE(screen.dateField->text(), day.toString(Qt::ISODate));

    // 18:30 typed on the 24-hour dial; the field shows the 12-hour text.
    AppWindow::click(screen.timeField->lineEdit());
    QTRY_VERIFY(app.topLayer());
    auto* timeEdit = app.topLayer()->findChild<QTimeEdit*>();
    timeEdit->setFocus();
    // The digits fill the hour section first and then the minutes, giving 18 and 30; 18 - 12 = 6
    // makes it 6:30 PM in the field.
    QTest::keyClicks(timeEdit, "1830");
    AppWindow::click(app.topLayer()->findChild<QPushButton*>("okButton"));
    QTRY_COMPARE(screen.timeField->text(), QString("6:30 PM"));

    AppWindow::click(screen.submitButton);
    QTRY_VERIFY_WITH_TIMEOUT(
        app.topLayer() && app.topLayer()->findChild<ui::SelectableText*>("urlText"), 20000);
    const QString url = app.topLayer()->findChild<ui::SelectableText*>("urlText")->text();
    QVERIFY2(url.startsWith(service.baseUrl() + "/countdown/"), qPrintable(url));
    // Comparing the whole list also proves that nothing else was printed on standard output.
    QCOMPARE(out.lines(), QStringList{"API call successful. Response: " + url});
    // The dialog may appear while the submission is still being wound up, so the flag is waited
    // for before the test goes on.
    QTRY_VERIFY(!app.state().isSubmitting);

    const Page page = fetch(url);
    QCOMPARE(page.status, 200);
    // In the title "&" must become "&amp;", the apostrophe "&#39;" and the angle brackets "&lt;"
    // and "&gt;", while "ü" and "ß" stay as they are.
    QVERIFY(page.html.contains(
        QStringLiteral("<title>Tom &amp; Jerry&#39;s &lt;b&gt;Grüße&lt;/b&gt;</title>")));
    QVERIFY(page.html.contains("&lt;script&gt;alert(1)&lt;/script&gt;"));
    QVERIFY(page.html.contains(QStringLiteral("Bring snacks &amp; drinks: ½ price")));
    // The escaped text alone is not enough: the raw markup must not stand anywhere else in the
    // page either.
    QVERIFY(!page.html.contains("<b>Grüße</b>"));
    QVERIFY(!page.html.contains("<script>alert(1)"));
    // The page carries the moment in 24-hour form, so this ties both pickers' input to what the
    // service received.
    QVERIFY2(page.html.contains(day.toString(Qt::ISODate) + "T18:30"), qPrintable(page.html));

    // The form keeps what the user entered.
    QCOMPARE(screen.nameField->text(), name);
    QCOMPARE(screen.messageField->text(), message);
}

void EndToEndTest::wrongKeyShowsTheServiceError() {
    ServiceProcess service = startService();
    QVERIFY2(!service.baseUrl().isEmpty(), service.errors().constData());
    qputenv("NORTAVEL_ENDPOINT_URL", service.endpoint().toUtf8());
    qputenv("NORTAVEL_API_KEY", "not-the-key");
    OutputCapture out(stdout);
    AppWindow app(QDateTime::currentDateTime());

    // Submitted just as the form opens, with nothing typed in: the outcome looked for here is
    // about the key.
    AppWindow::click(app.screen().submitButton);
    QTRY_VERIFY_WITH_TIMEOUT(
        app.topLayer() && app.topLayer()->findChild<ui::SelectableText*>("errorText"), 20000);
    QCOMPARE(app.topLayer()->findChild<ui::SelectableText*>("errorText")->text(),
             QString("Wrong API key"));
    QCOMPARE(out.lines().size(), 1);
    // The dialog shows the service's message alone, while the printed line also gives the status
    // code.
    QVERIFY(out.lines().first().startsWith("API call failed. Status code: 401, Response: "));
}

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    EndToEndTest test;
    return runTestsWithSeparateLog(&test, argc, argv);
}

#include "tst_end_to_end.moc"
