// Stands in for nortavel in tests: the real main window with the app's own start-up, driven by
// itself. It submits the form and prints "URL <url>" or "NO URL", and "NOTICE <text>" for each
// notice the window showed; with NORTAVEL_TEST_OPEN set it first fetches that URL and prints
// "OPENED <status>"; with NORTAVEL_TEST_HOLD set it prints "HOLDING" after that and runs on; with
// NORTAVEL_TEST_WAIT set it only prints "WAITING" and runs until a signal ends it;
// NORTAVEL_TEST_IDLE_EXIT shortens the idle time of a local service it starts itself. It is built
// beside nortavel-service, as nortavel is.
#include "app/stop_signals.h"
#include "app_window.h"
#include "form/api_call_form_state.h"
#include "form/form_screen.h"
#include "http/curl_library.h"
#include "platform/display_settings.h"
#include "submission/local_service.h"
#include "submission/settings.h"
#include "ui/action_button.h"
#include "ui/form.h"
#include "ui/notice_bar.h"
#include "ui/page_stack.h"
#include "ui/selectable_text.h"

#include <QApplication>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <cstdio>
#include <cstdlib>

namespace {

void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Runs the event loop until the predicate holds; a stand-in that gets stuck says so and ends.
template <typename Predicate>
void waitFor(Predicate predicate, const char* what, int timeoutMs = 10000) {
    if (!QTest::qWaitFor(predicate, timeoutMs)) {
        say(QStringLiteral("TIMEOUT %1").arg(QLatin1String(what)));
        std::exit(3);
    }
}

int openedStatus(const QString& url) {
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(url)));
    waitFor([reply] { return reply->isFinished(); }, "opening the URL");
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    delete reply;
    return status;
}

// Picks the picker's default (tomorrow, the present time) by clicking its field and OK.
void pickDefault(AppWindow& app, QLineEdit* field) {
    AppWindow::click(field);
    waitFor([&app] { return app.topLayer() != nullptr; }, "the picker");
    AppWindow::click(app.topLayer()->findChild<QPushButton*>("okButton"));
    waitFor([&app] { return app.topLayer() == nullptr; }, "the picker to close");
}

QString noticeText(const AppWindow& app) {
    const auto* notice = app.window()->findChild<ui::NoticeBar*>();
    return notice && notice->isVisible() ? notice->accessibleName() : QString();
}

QString submittedUrl() {
    AppWindow app(QDateTime::currentDateTime());
    // The window's test set-up keeps tests from the developer's own settings; here HOME is the
    // test's, and the app's files must be where the service finds them.
    QStandardPaths::setTestModeEnabled(false);
    FormScreen& screen = app.screen();
    AppWindow::type(screen.nameField->lineEdit(), QStringLiteral("Launched"));
    AppWindow::type(screen.messageField->lineEdit(), QStringLiteral("From the launcher"));
    pickDefault(app, screen.dateField->lineEdit());
    pickDefault(app, screen.timeField->lineEdit());
    AppWindow::click(screen.submitButton);
    // A dialog for an answer, a notice for a failure.
    waitFor(
        [&app] {
            return (app.topLayer() || !noticeText(app).isEmpty()) && !app.state().isSubmitting;
        },
        "the answer", 20000);
    // A notice comes before the answer, or in the turn that ends the submission with a failure:
    // either is up by now.
    if (!noticeText(app).isEmpty())
        say("NOTICE " + noticeText(app).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    const auto* url =
        app.topLayer() ? app.topLayer()->findChild<ui::SelectableText*>("urlText") : nullptr;
    return url ? url->text() : QString();
}

} // namespace

int main(int argc, char** argv) {
    submission::takeApiKeyFromEnvironment();
    QApplication application(argc, argv);
    quitOnStopSignals(application);
    http::initHttpClientLibrary();
    platform::setHostPrefers24HourClockForTesting(false);
    if (const int seconds = qEnvironmentVariableIntValue("NORTAVEL_TEST_IDLE_EXIT"); seconds > 0)
        submission::setLocalServiceIdleExit(std::chrono::seconds(seconds));
    if (qEnvironmentVariableIsSet("NORTAVEL_TEST_WAIT")) {
        say(QStringLiteral("WAITING"));
        return application.exec();
    }
    const QString toOpen = qEnvironmentVariable("NORTAVEL_TEST_OPEN");
    if (!toOpen.isEmpty())
        say(QStringLiteral("OPENED %1").arg(openedStatus(toOpen)));
    const QString url = submittedUrl();
    say(url.isEmpty() ? QStringLiteral("NO URL") : "URL " + url);
    if (qEnvironmentVariableIsSet("NORTAVEL_TEST_HOLD")) {
        say(QStringLiteral("HOLDING"));
        return application.exec();
    }
    return 0;
}
