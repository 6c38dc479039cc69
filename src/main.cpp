#include "app/api_call_app.h"
#include "app/command_line.h"
#include "app/install_url_launcher.h"
#include "app/run_app.h"
#include "app/stop_signals.h"
#include "submission/settings.h"

#include <QApplication>

// libcurl is loaded and initialised by the first request, not here (http/curl_library).
int main(int argc, char** argv) {
    if (const std::optional<int> exitCode = answerCommandLine(argc, argv))
        return *exitCode;
    submission::takeApiKeyFromEnvironment();
    QApplication application(argc, argv);
    quitOnStopSignals(application);
    installUrlLauncher();
    runApp(ApiCallApp{});
    return application.exec();
}
