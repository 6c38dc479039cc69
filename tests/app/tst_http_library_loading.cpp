// libcurl, and the TLS library under it, are loaded by the first request: start-up does without
// them.
#include "app_window.h"
#include "await_task.h"
#include "http/curl_library.h"
#include "test_main.h"

#include <QApplication>
#include <QTest>

#include <dlfcn.h>

namespace {

bool isLoaded(const char* library) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

} // namespace

class HttpLibraryLoadingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startUpLoadsNeitherLibcurlNorOpenSsl();
    void loadingOnAThreadKeepsTheLoopRunning();
};

void HttpLibraryLoadingTest::startUpLoadsNeitherLibcurlNorOpenSsl() {
    AppWindow app;
    QVERIFY(app.window()->isVisible());
    QVERIFY(!isLoaded("libcurl.so.4"));
    QVERIFY(!isLoaded("libssl.so.3"));
}

void HttpLibraryLoadingTest::loadingOnAThreadKeepsTheLoopRunning() {
    // Submit's way. Loaded on this thread, the task would end before the loop ever turned.
    bool loopRan = false;
    QMetaObject::invokeMethod(
        this, [&] { loopRan = true; }, Qt::QueuedConnection);
    awaitTask(http::loadHttpClientLibrary());
    QVERIFY(isLoaded("libcurl.so.4"));
    QVERIFY(loopRan);
}

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    HttpLibraryLoadingTest test;
    return runTestsWithSeparateLog(&test, argc, argv);
}

#include "tst_http_library_loading.moc"
