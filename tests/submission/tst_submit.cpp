/*
 * Presses Submit in the real window and checks what a scripted server on the loopback receives,
 * what goes to standard output and standard error, and what the window shows. A test usually
 * prepares the server's answers first, then builds a SubmitFixture, which puts the address and the
 * key into the environment, and then submits. The settings are read at each submission, so a test
 * can also change the variables or files between two of them. Servers are told to stall where a
 * test has to look at the window while a request is still open. Variables for certificates and
 * configuration folders are process-wide and are reset by cleanup() after each test.
 */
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
#include "submission/settings.h"
#include "test_certificates.h"
#include "test_main.h"
#include "ui/action_button.h"
#include "ui/busy_overlay.h"
#include "ui/form.h"
#include "ui/notice_bar.h"
#include "ui/page_stack.h"
#include "ui/selectable_text.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Server = ScriptedHttpServer;

const QByteArray plainText = "text/plain; charset=utf-8";

// One value for each way a submission can fail. A new one needs a row in
// failureLeavesTheFormUsable_data() and a branch in the switch of the test; those that need other
// variables than the fixture sets are also handled after the fixture is built.
enum class Failure {
    UntrustedCertificate,
    ClosedBeforeHandshake,
    RefusedConnection,
    UnknownHost,
    ResetMidAnswer,
    MissingEndpoint,
    UnusableUrlInEnvironment,
    UnusableUrlInFile,
    OtherScheme,
    MissingKey,
    MissingCaFile,
    CaFileThatIsAFolder,
    CaFileWithoutCertificates,
    CaFileWithBrokenCertificate,
    CaFileOfOtherAuthorities,
    KeyWithLineBreak,
    BadContentType,
    SixRedirects,
    GzipBomb,
};

// Too long for the DNS (four labels of 63 letters and one more): refused without a query.
const QString unknownHost = QString(63, u'a') + u'.' + QString(63, u'b') + u'.' +
                            QString(63, u'c') + u'.' + QString(63, u'd') + u".e"_qs;

// A settings file of this test's own, in a folder of XDG_CONFIG_DIRS: the user's, in the test
// folder that every test shares, is never written.
QString privateSettingsFile(const QTemporaryDir& folder) {
    // Sets the variable as a side effect, even if no file is written afterwards; cleanup() removes
    // it again. The folder must live as long as the test reads settings, since QTemporaryDir
    // deletes it when it goes.
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(folder.path()));
    return folder.path() + QStringLiteral("/nortavel/nortavel.conf");
}

// Creates the folders on the way and replaces an earlier file. It is also used for plain files
// that caFile is to name, as nothing in it depends on the content.
bool writeSettingsFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) >= 0;
}

// The real window, its console and its unhandled-error reports, with the service's address and
// key in the environment as a user would set them.
struct SubmitFixture {
    // The order of these members matters: the captures begin before the window is built and, as
    // members are destroyed in reverse, end only after it is gone. So they also catch what the
    // window writes while it starts and closes.
    OutputCapture out{stdout};
    OutputCapture err{stderr};
    AppWindow app;

    // The body runs after the members are built, so the window already exists when the variables
    // are set. That is early enough because they are read when Submit is pressed. An empty key
    // still sets the variable, which replaces a key taken earlier.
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
        // The wait relies on the click setting isSubmitting before it returns; otherwise the first
        // check would pass at once. The overlay is waited for separately because it may go a
        // little later than the flag. On a timeout the macro leaves only this helper, and the
        // calling test goes on.
        AppWindow::click(screen().submitButton);
        QTRY_VERIFY_WITH_TIMEOUT(!state().isSubmitting, 20000);
        QTRY_VERIFY(!screen().busyOverlay());
    }
    // Looks for the text by object name in the topmost layer. With no layer open, or without such
    // a text in it, the result is a null string, so a comparison with the expected text fails
    // instead of crashing.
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
    void trustsTheAuthoritiesOfCaFile_data();
    void trustsTheAuthoritiesOfCaFile();
    void caFileStillChecksTheName();
    void trustsWhatCaFileHoldsNow();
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
    // Must come after test mode is switched on: before that, the same call would name the real
    // configuration folder and delete the user's own settings.
    QFile::remove(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                  "/nortavel/nortavel.conf");
    http::initHttpClientLibrary();
    // Fixes the clock to 12 hours whatever the desktop prefers, as the body expected below holds
    // the time as 12:00 AM.
    platform::setHostPrefers24HourClockForTesting(false);
}

// QtTest calls this after every test function and every row, also after one that failed, so a
// certificate setting cannot reach the next row. The address and the key are removed by the
// fixture's destructor instead.
void SubmitTest::cleanup() {
    http::setExtraCaBundleForTesting({});
    qunsetenv("NORTAVEL_CA_FILE");
    qunsetenv("XDG_CONFIG_DIRS");
}

void SubmitTest::postsTheFormAndShowsTheGeneratedUrl() {
    Server server(Server::Transport::Tls);
    // The test server's certificate comes from an authority made for the tests, so the handshake
    // needs this bundle to succeed.
    http::setExtraCaBundleForTesting(TestCertificates::instance().caFile());
    // The newline at the end is part of the answer. It must survive in the console line, which
    // therefore ends with two newlines, and in the dialog.
    const QByteArray url = "http://127.0.0.1:8080/countdown/42\n";
    server.addAnswer(Server::answer(200, {{"content-type", plainText}}, url));
    SubmitFixture f(server.url(endpointPath));

    f.fillIn(QStringLiteral("Grüße & more"), "See you!");
    f.submitAndWait();

    QCOMPARE(server.requests().size(), 1);
    const RawRequest request = RawRequest::parse(server.requests().first());
    QCOMPARE(request.requestLine, endpointRequestLine());
    QCOMPARE(request.header("api-key"), QByteArray("abcdefg"));
    // The form encoding of UTF-8: ü is the bytes C3 BC, ß is C3 9F, the ampersand becomes %26 and
    // a space becomes a plus sign. Date and time were not typed by the test; they are what the
    // form starts with.
    QCOMPARE(request.body, QByteArray("name_form=Gr%C3%BC%C3%9Fe+%26+more&date_form=2026-03-15"
                                      "&time_form=12%3A00+AM&message_form=See+you%21"));

    QCOMPARE(f.out.bytes(), "API call successful. Response: " + url + "\n");
    QCOMPARE(f.dialogText("urlText"), QString::fromUtf8(url));
    QVERIFY(unhandledErrorReports(f.err).isEmpty());
    // Success does not clear the form: both the field and the state behind it keep the text.
    QCOMPARE(f.screen().nameField->text(), QStringLiteral("Grüße & more"));
    QCOMPARE(f.state().nameText, QStringLiteral("Grüße & more"));
    QCOMPARE(f.state().messageText, QString("See you!"));
}

// An answer with an error status is a normal end of a submission, not an unhandled error: the
// console gets the status and the raw body, the dialog only the text of the "error" member, and
// standard error has no report. The name and message are left empty, which does not stop the form
// from being sent.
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
    // The server would answer if it were asked, so the count of zero connections below comes from
    // the form and not from a server that is unready.
    server.setRepeatedAnswer(Server::answer(200));
    SubmitFixture f(server.url());
    f.screen().timeField->lineEdit()->setText(QString());

    AppWindow::click(f.screen().submitButton);
    // Gives a submission that was only queued by the click the chance to start, so that it would
    // be seen in the checks below.
    QApplication::processEvents();
    QCOMPARE(f.screen().timeField->errorText(), QString("Please select a time"));
    QCOMPARE(f.state().isSubmitting, false);
    QCOMPARE(server.connectionCount(), 0);
    QVERIFY(f.out.bytes().isEmpty());
}

void SubmitTest::failureLeavesTheFormUsable_data() {
    QTest::addColumn<Failure>("failure");
    // Counts only the connections that the scripted server took. A row whose address leads
    // elsewhere, such as the one that closes before the handshake, therefore has 0 although a
    // connection was made.
    QTest::addColumn<int>("connections");
    // What the window says: %1 stands for the endpoint's port, %2 for the row's settings file and
    // %4 for the user's as messages show them, %3 for the row's caFile; empty for what standard
    // error says.
    QTest::addColumn<QString>("notice");
    // Whether standard error has libcurl's own text after it.
    QTest::addColumn<bool>("libraryText");

    // In this text %3 and %4 are the scheme and the path, not the files described above. Both are
    // filled in before a row is added, and only %1, the port, is left for the test to replace.
    const QString service =
        QStringLiteral("The countdown service at %3://127.0.0.1:%1%4 could not be reached: ")
            .replace(u"%4"_qs, endpointPath);
    const QString setByEnvironment = QStringLiteral(
        " Its address is set by endpointUrl in the environment variable NORTAVEL_ENDPOINT_URL.");
    const QString https = QString(service).replace(u"%3"_qs, u"https"_qs);
    const QString http = QString(service).replace(u"%3"_qs, u"http"_qs);
    // Here arg() fills in %1. A row may pass "%2" to it, which then stays in the text until the
    // test replaces it with the path of the settings file.
    const QString unusable = QStringLiteral("endpointUrl in %1 is not a usable URL: ");
    const QString untrusted = https + "the certificate of 127.0.0.1 port %1 is not signed by a "
                                      "certificate authority that this computer trusts.";
    QTest::newRow("untrusted certificate")
        << Failure::UntrustedCertificate << 1
        << untrusted +
               " If the service has a certificate authority of its own, name a file with that "
               "authority's certificate in caFile." +
               setByEnvironment
        << true;
    // The advice to name a caFile would be of no use to somebody who has set one, so this row
    // expects a sentence about its authorities in its place.
    QTest::newRow("untrusted certificate, caFile of other authorities")
        << Failure::CaFileOfOtherAuthorities << 1
        << untrusted +
               " Nor do the authorities in caFile in the environment variable "
               "NORTAVEL_CA_FILE." +
               setByEnvironment
        << true;
    QTest::newRow("caFile that does not exist")
        << Failure::MissingCaFile << 0
        << "caFile in the environment variable NORTAVEL_CA_FILE names /nonexistent/ca.pem, "
           "which does not exist"
        << false;
    QTest::newRow("caFile that is a folder")
        << Failure::CaFileThatIsAFolder << 0 << "caFile in %2 names %3, which is not a file"
        << false;
    QTest::newRow("caFile without certificates")
        << Failure::CaFileWithoutCertificates << 0
        << "caFile in the environment variable NORTAVEL_CA_FILE names %3, which holds no "
           "certificate (in PEM form, from -----BEGIN CERTIFICATE-----)"
        << false;
    // The file has the BEGIN line, so it gets past the check that stops the row before it. It
    // fails only when libcurl loads it for the handshake, by which time the connection is open:
    // hence 1 connection and libcurl's own words after the message.
    QTest::newRow("caFile with a broken certificate")
        << Failure::CaFileWithBrokenCertificate << 1
        << "caFile in the environment variable NORTAVEL_CA_FILE names %3: no certificate "
           "authority could be read from it (it must hold certificates in PEM form)"
        << true;
    QTest::newRow("server that closes before the TLS handshake")
        << Failure::ClosedBeforeHandshake << 0
        << https +
               "no secure connection could be made with 127.0.0.1 port %1 (the TLS "
               "handshake failed)." +
               setByEnvironment
        << true;
    QTest::newRow("refused connection")
        << Failure::RefusedConnection << 0
        << http + "nothing answers at 127.0.0.1 port %1 (connection refused)." + setByEnvironment
        << true;
    QTest::newRow("unknown host") << Failure::UnknownHost << 0
                                  << QString(http).replace(u"127.0.0.1"_qs, unknownHost) +
                                         "the host name " + unknownHost +
                                         " is not known (no address was found for it)." +
                                         setByEnvironment
                                  << true;
    QTest::newRow("reset in the middle of the answer")
        << Failure::ResetMidAnswer << 1 << "Recv failure: Connection reset by peer" << false;
    // The local service's own failures, which depend on where the test runs.
    QTest::newRow("missing endpoint setting") << Failure::MissingEndpoint << 0 << "" << false;
    QTest::newRow("the sample's placeholder in the environment")
        << Failure::UnusableUrlInEnvironment << 0
        << unusable.arg("the environment variable NORTAVEL_ENDPOINT_URL") +
               "invalid hostname (contains invalid characters)"
        << false;
    QTest::newRow("the sample's placeholder in the settings file")
        << Failure::UnusableUrlInFile << 0
        << unusable.arg("%2") + "invalid hostname (contains invalid characters)" << false;
    QTest::newRow("URL of another scheme")
        << Failure::OtherScheme << 0
        << unusable.arg("the environment variable NORTAVEL_ENDPOINT_URL") +
               "it must start with https:// or http://"
        << false;
    // The shell drops the quotes, so secret-'tool' runs secret-tool. They keep a line from being
    // broken after the hyphens, since no break is allowed next to a quotation mark, and the
    // command can wrap only at its spaces.
    QTest::newRow("no API key")
        << Failure::MissingKey << 0
        << "No API key is set. Put it in the environment variable NORTAVEL_API_KEY, as apiKey in "
           "%4, or in the desktop keyring with this command, which asks for it:\nsecret-'tool' "
           "store --'label=Nortavel API key' user apiKey server nortavel type plaintext"
        << false;
    QTest::newRow("api key with a line break")
        << Failure::KeyWithLineBreak << 0 << "Invalid character in the value of header Api-Key"
        << false;
    QTest::newRow("content-type that does not parse")
        << Failure::BadContentType << 1 << "The answer's content-type does not parse: text/plain;"
        << false;
    // The first request and five followed redirects make six exchanges, each on a connection of
    // its own. The sixth 303 would be the sixth redirect, and that one is refused.
    QTest::newRow("six redirects in a row")
        << Failure::SixRedirects << 6 << "More than 5 redirects" << false;
    // 64 MiB of one letter shrink to a small body on the wire, so the limit of 10 MiB has to be
    // applied to the unpacked data.
    QTest::newRow("gzip bomb") << Failure::GzipBomb << 1
                               << "The answer's body is larger than the limit of 10 MiB" << false;
}

// Every row goes the same way: prepare the failure, submit a filled form, then check that the form
// kept its text and can be used again, that no dialog opened, that there is one report, and that
// the notice in the window says the same as the report.
void SubmitTest::failureLeavesTheFormUsable() {
    QFETCH(Failure, failure);
    QFETCH(int, connections);
    QFETCH(QString, notice);
    QFETCH(bool, libraryText);
    // The rows with a missing caFile or with a folder in its place are not listed: they use a
    // plain server, which shows that caFile is checked even where no certificate is needed.
    const bool tls = failure == Failure::UntrustedCertificate ||
                     failure == Failure::CaFileOfOtherAuthorities ||
                     failure == Failure::CaFileWithoutCertificates ||
                     failure == Failure::CaFileWithBrokenCertificate;
    Server server(tls ? Server::Transport::Tls : Server::Transport::Plain);
    QTemporaryDir folder;
    // Only a path at first; the two rows that need the file write it in the switch.
    const QString notCertificates = folder.filePath(QStringLiteral("notes.txt"));
    QTcpServer closing;
    QUrl endpoint = server.url(endpointPath);
    QString key = "abcdefg";
    const QString placeholder = QStringLiteral("https://<service host>") + endpointPath;
    QTemporaryDir configDirectory;
    // Done for every row, so the system configuration of the computer that runs the tests cannot
    // supply an address or a caFile.
    const QString settingsFile = privateSettingsFile(configDirectory);
    switch (failure) {
    case Failure::UntrustedCertificate:
    case Failure::MissingEndpoint:
        break;
    case Failure::ClosedBeforeHandshake:
        // Closed at once, before it reads a byte: the client's hello goes unanswered.
        QVERIFY(closing.listen(QHostAddress::LocalHost));
        // Deleting the accepted socket closes it. The scripted server is not involved, so its
        // count stays at 0.
        QObject::connect(&closing, &QTcpServer::newConnection, &closing,
                         [&closing] { delete closing.nextPendingConnection(); });
        endpoint.setScheme(QStringLiteral("https"));
        endpoint.setPort(closing.serverPort());
        break;
    case Failure::RefusedConnection:
        endpoint = closedLoopbackUrl(endpointPath);
        break;
    case Failure::UnknownHost:
        endpoint.setHost(unknownHost);
        break;
    case Failure::UnusableUrlInEnvironment:
        break;
    case Failure::UnusableUrlInFile:
        // The sample's placeholder lines, uncommented.
        QVERIFY(writeSettingsFile(settingsFile, "[General]\nendpointUrl=\"" + placeholder.toUtf8() +
                                                    "\"\napiKey=\"<your api key>\"\n"));
        break;
    case Failure::OtherScheme:
        endpoint = QUrl(QStringLiteral("ftp://127.0.0.1/x"));
        break;
    case Failure::MissingCaFile:
        qputenv("NORTAVEL_CA_FILE", "/nonexistent/ca.pem");
        break;
    case Failure::CaFileThatIsAFolder:
        // This row names the folder through the settings file and not the variable, so the message
        // has to say that file as the place to correct.
        QVERIFY(writeSettingsFile(settingsFile,
                                  "[General]\ncaFile=\"" + folder.path().toUtf8() + "\"\n"));
        break;
    case Failure::CaFileWithoutCertificates:
        QVERIFY(writeSettingsFile(notCertificates, "no certificate here\n"));
        qputenv("NORTAVEL_CA_FILE", QFile::encodeName(notCertificates));
        break;
    case Failure::CaFileWithBrokenCertificate:
        QVERIFY(writeSettingsFile(notCertificates, "-----BEGIN CERTIFICATE-----\nnot base64 "
                                                   "at all\n-----END CERTIFICATE-----\n"));
        qputenv("NORTAVEL_CA_FILE", QFile::encodeName(notCertificates));
        break;
    case Failure::CaFileOfOtherAuthorities:
        // Needs the system's certificate bundle at this path. It holds real authorities but not
        // the one that signed the test server's certificate.
        qputenv("NORTAVEL_CA_FILE", "/etc/ssl/certs/ca-certificates.crt");
        break;
    case Failure::MissingKey:
        // Set again, even to an empty text, it replaces the key taken; nor is there a keyring.
        key.clear();
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/nortavel-test-bus");
        break;
    case Failure::ResetMidAnswer:
        server.addReset("HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\nhttp://127.0");
        break;
    case Failure::KeyWithLineBreak:
        // Sent as it stands, this would add a second header to the request. It has to be refused
        // before anything is sent, so the row expects no connection.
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
    // Follows the answers queued above. If a failure were missed, for instance the sixth redirect
    // followed, the submission would end in success and the checks below would notice.
    server.setRepeatedAnswer(Server::answer(200, {{"content-type", plainText}}, "http://x/1"));
    SubmitFixture f(endpoint, key);
    // Only possible now, as the fixture's constructor has just set the variable.
    if (failure == Failure::MissingEndpoint || failure == Failure::UnusableUrlInFile)
        qunsetenv("NORTAVEL_ENDPOINT_URL");
    // Set as raw text because the fixture takes a QUrl, which cannot hold a host name with angle
    // brackets and a space.
    if (failure == Failure::UnusableUrlInEnvironment)
        qputenv("NORTAVEL_ENDPOINT_URL", placeholder.toUtf8());

    f.fillIn("Launch", "Soon");
    f.submitAndWait();
    // Done before the checks, since a failed one leaves the test at once and cleanup() does not
    // reset this variable.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");

    // A client that fails at once may be done before the server's loop has taken its connection.
    QTRY_COMPARE(server.connectionCount(), connections);
    QCOMPARE(f.state().isSubmitting, false);
    QVERIFY(f.screen().submitButton->isEnabled());
    QCOMPARE(f.screen().nameField->text(), QString("Launch"));
    QCOMPARE(f.screen().messageField->text(), QString("Soon"));
    QCOMPARE(f.out.bytes(), QByteArray());
    QCOMPARE(openLayerCount(f.app.pageStack()), 0);
    const QStringList reports = unhandledErrorReports(f.err);
    QCOMPARE(reports.size(), 1);
    // Both the usual key and the one with a line break begin with "abc", so one search covers them
    // all.
    QVERIFY2(!reports.first().contains("abc"), "the key must not leak into the report");

    // Standard error has the message on one line, and libcurl's own words after it.
    const QString message =
        notice.isEmpty()
            ? reports.first().mid(QStringLiteral("Unhandled error: ").size())
            : QString(notice)
                  .replace(u"%1"_qs, QString::number(endpoint.port()))
                  .replace(u"%2"_qs, submission::shownPath(settingsFile))
                  .replace(u"%4"_qs, submission::shownPath(submission::configFilePath()))
                  .replace(u"%3"_qs, failure == Failure::CaFileThatIsAFolder ? folder.path()
                                                                             : notCertificates);
    // A report takes one line, so a newline in the message appears there as a backslash and an n.
    // The row without a key has one, in front of the command; the window shows it as a real line
    // break.
    const QString report = "Unhandled error: " + QString(message).replace(u'\n', u"\\n"_qs);
    // Only the start is compared when libcurl's words follow, as they vary with its version.
    // Without them the report must end where the message does.
    if (libraryText)
        QVERIFY2(reports.first().startsWith(report + " (libcurl: "), qPrintable(reports.first()));
    else
        QCOMPARE(reports.first(), report);
    // The window shows it, without a dialog; a notice's accessible name is the text it shows,
    // cut with "…" where it is longer than a notice holds.
    auto* bar = f.app.window()->findChild<ui::NoticeBar*>();
    QVERIFY(bar && bar->isVisible());
    const QString shown = bar->accessibleName();
    // The ellipsis is a single character, so chopped(1) takes it off and leaves the part that must
    // be the beginning of the message.
    QVERIFY2(shown == message ||
                 (shown.endsWith(QChar(0x2026)) && message.startsWith(shown.chopped(1))),
             qPrintable(shown));
}

// Follows one notice through its life: shown by a refused connection, kept while the user types,
// hidden by the next Submit and shown again with the new failure.
void SubmitTest::failureNoticeStaysUntilSubmitIsPressedAgain() {
    SubmitFixture f(closedLoopbackUrl(endpointPath));
    f.fillIn("Launch", "");
    AppWindow::click(f.screen().submitButton);
    QTRY_COMPARE(unhandledErrorReports(f.err).size(), 1);

    auto* notice = f.app.window()->findChild<ui::NoticeBar*>();
    QVERIFY(notice && notice->isVisible());
    QCOMPARE(notice->kind(), ui::NoticeBar::Kind::Failure);
    QVERIFY(notice->accessibleName().contains("(connection refused)"));
    // Beneath the form, which it pushes up: Submit shows in full above it.
    QTRY_VERIFY(!f.screen().busyOverlay());
    // The button's position is mapped to the window so that it can be compared with the notice's
    // geometry. childAt() then checks that nothing lies over the middle of the button.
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
    // Takes the request and leaves it without an answer, so there is time to look at the window
    // while it runs.
    server.addStall();
    // The running window picks up the new address at the next Submit, without being built again.
    qputenv("NORTAVEL_ENDPOINT_URL", server.url(endpointPath).toString().toUtf8());
    QTRY_VERIFY(f.screen().submitButton->isEnabled());
    AppWindow::click(f.screen().submitButton);
    // Checked without waiting: the click itself must have hidden the notice. The same pointer is
    // used again below, as the notice is hidden and not deleted.
    QVERIFY(!notice->isVisible());
    QTRY_COMPARE(server.requests().size(), 1);
    server.closeConnections();
    QTRY_COMPARE(unhandledErrorReports(f.err).size(), 2);
    QVERIFY(notice->isVisible());
    QCOMPARE("Unhandled error: " + notice->accessibleName(), unhandledErrorReports(f.err).last());
    QCOMPARE(f.screen().nameField->text(), QString("Launch!"));
}

void SubmitTest::trustsTheAuthoritiesOfCaFile_data() {
    QTest::addColumn<bool>("inSettingsFile"); // else NORTAVEL_CA_FILE
    QTest::newRow("NORTAVEL_CA_FILE") << false;
    QTest::newRow("caFile in the settings file") << true;
}

// The extra bundle for tests is not set here, so the handshake can succeed only through caFile.
// Both ways of naming the file must have the same effect.
void SubmitTest::trustsTheAuthoritiesOfCaFile() {
    QFETCH(bool, inSettingsFile);
    Server server(Server::Transport::Tls);
    server.addAnswer(Server::answer(200, {{"content-type", plainText}}, "https://x.example/1"));
    const QString caFile = TestCertificates::instance().caFile();
    QTemporaryDir configDirectory;
    if (inSettingsFile)
        QVERIFY(writeSettingsFile(privateSettingsFile(configDirectory),
                                  "[General]\ncaFile=\"" + caFile.toUtf8() + "\"\n"));
    else
        qputenv("NORTAVEL_CA_FILE", QFile::encodeName(caFile));
    SubmitFixture f(server.url(endpointPath));

    f.submitAndWait();
    QVERIFY(unhandledErrorReports(f.err).isEmpty());
    QCOMPARE(f.dialogText("urlText"), QString("https://x.example/1"));
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(RawRequest::parse(server.requests().first()).header("api-key"), "abcdefg");
}

void SubmitTest::caFileStillChecksTheName() {
    // The test authority signed the certificate for 127.0.0.1 and localhost, not this address.
    Server server(Server::Transport::Tls);
    server.setRepeatedAnswer(Server::answer(200, {{"content-type", plainText}}, "https://x/1"));
    // A listening server cannot be told to listen again, so it is closed first. The second
    // listen() gets a new port, which is why the URL is asked for only after it.
    server.close();
    QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
    QUrl url = server.url(endpointPath);
    url.setHost(QStringLiteral("127.0.0.2"));
    qputenv("NORTAVEL_CA_FILE", QFile::encodeName(TestCertificates::instance().caFile()));
    SubmitFixture f(url);

    f.submitAndWait();
    // The connection was opened but no request came through: the name is checked in the handshake,
    // before the key is sent.
    QCOMPARE(server.connectionCount(), 1);
    QVERIFY(server.requests().isEmpty());
    const QStringList reports = unhandledErrorReports(f.err);
    QCOMPARE(reports.size(), 1);
    QVERIFY2(reports.first().contains(
                 QStringLiteral("the certificate of 127.0.0.2 port %1 is made out to another name")
                     .arg(url.port())),
             qPrintable(reports.first()));
}

// The file is exchanged behind an unchanged path while the window stays open. The second
// submission must read it again and fail.
void SubmitTest::trustsWhatCaFileHoldsNow() {
    Server server(Server::Transport::Tls);
    server.setRepeatedAnswer(Server::answer(200, {{"content-type", plainText}}, "https://x/1"));
    QTemporaryDir folder;
    const QString caFile = folder.filePath(QStringLiteral("ca.pem"));
    QVERIFY(QFile::copy(TestCertificates::instance().caFile(), caFile));
    qputenv("NORTAVEL_CA_FILE", QFile::encodeName(caFile));
    SubmitFixture f(server.url(endpointPath));
    f.submitAndWait();
    QCOMPARE(f.dialogText("urlText"), QString("https://x/1"));
    // Closes the dialog with the first result, so that Submit can be clicked again.
    f.app.pageStack().pop();

    // The same file, now with other authorities: trust goes with them.
    QVERIFY(QFile::remove(caFile));
    QVERIFY(QFile::copy(QStringLiteral("/etc/ssl/certs/ca-certificates.crt"), caFile));
    f.submitAndWait();
    const QStringList reports = unhandledErrorReports(f.err);
    QCOMPARE(reports.size(), 1);
    QVERIFY2(reports.first().contains("is not signed by a certificate authority"),
             qPrintable(reports.first()));
    // Still the one request of the first submission. A connection kept open from then would have
    // carried the second one past the new authorities, without a handshake.
    QCOMPARE(server.requests().size(), 1);
}

void SubmitTest::eachSubmissionOpensItsOwnConnection() {
    Server server;
    server.setRepeatedAnswer(Server::answer(200, {{"content-type", plainText}}, "http://x/1"));
    SubmitFixture f(server.url(endpointPath));

    f.submitAndWait();
    f.app.pageStack().pop();
    f.submitAndWait();
    // Two submissions and two connections: none is kept for the next one, so each goes through the
    // lookup and, with https, the handshake again.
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
    // Once the request has arrived, the submission is certainly under way, and the checks that
    // follow cannot run too early.
    QTRY_COMPARE(server.requests().size(), 1);
    QVERIFY(f.state().isSubmitting);
    QVERIFY(f.screen().busyOverlay());
    QVERIFY(!f.screen().submitButton->isEnabled());

    // Ends the wait from the server's side. It counts as a failure, so one report follows and the
    // form is released with its text.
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

// Both ways of cancelling must end alike: the connection closed, the form free with its text, and
// one report that is also shown as a notice.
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
    // Nothing has been closed yet, so the one closing counted below is the result of the
    // cancellation.
    QCOMPARE(server.closedByClientCount(), 0);
    if (byEscape) {
        // Escape works only if the overlay has the keyboard focus, which it must have taken by
        // itself. After the cancellation the focus has to be on Submit again.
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
    // The server had received the whole request before it was cancelled, so the countdown may
    // exist all the same, and the user has to be told.
    QVERIFY(notice->message().contains("may still have made the countdown"));
    // Cancelling must not lead to a second attempt.
    QCOMPARE(server.connectionCount(), 1);
}

void SubmitTest::closingTheWindowDuringASubmissionIsSafe() {
    Server server;
    server.addStall();
    SubmitFixture f(server.url(endpointPath));
    AppWindow::click(f.screen().submitButton);
    QTRY_COMPARE(server.requests().size(), 1);

    f.app.window()->close();
    // The window may be deleted a little after close() returns, so the test waits until it is gone
    // before it ends the exchange. From here on the form and its state must not be touched.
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
    // The tests compare all that is written to standard output, so a line of QtTest's own log in
    // it would make them fail.
    return runTestsWithSeparateLog(&test, argc, argv);
}

#include "tst_submit.moc"
