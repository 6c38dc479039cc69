#include "app/api_call_app.h"
#include "app/run_app.h"
#include "submission/curl_library.h"
#include "submission/settings.h"

#include <QApplication>

int main(int argc, char** argv) {
    submission::takeApiKeyFromEnvironment();
    QApplication application(argc, argv);
    submission::initHttpClientLibrary();
    registerPlatformPlugins();
    runApp(ApiCallApp{});
    return application.exec();
}
