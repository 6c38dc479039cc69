#include "app/api_call_app.h"
#include "app/run_app.h"
#include "submission/curl_library.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    submission::initHttpClientLibrary();
    registerPlatformPlugins();
    runApp(ApiCallApp{});
    return application.exec();
}
