// The first Submit to the local default with nothing on its port, which starts the service, and a
// later one, in the real window: from the click to the result dialog's first paint, each. Prints
// "FIRST <ms>" and "LATER <ms>". Built beside nortavel-service, as nortavel is, and run with a HOME
// and NORTAVEL_SERVICE_PORT of the bench's own.
#include "app_window.h"
#include "form/api_call_form_state.h"
#include "form/form_screen.h"
#include "http/curl_library.h"
#include "ui/action_button.h"
#include "ui/form.h"
#include "ui/page_stack.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

// Notes when the watched widget, or any widget in it, first paints.
class FirstPaint : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

void waitFor(const std::function<bool()>& done, const char* what, int timeoutMs = 20000) {
    if (!QTest::qWaitFor(done, timeoutMs)) {
        std::fprintf(stderr, "no %s\n", what);
        std::exit(1);
    }
}

void pickDefault(AppWindow& app, QLineEdit* field) {
    AppWindow::click(field);
    waitFor([&app] { return app.topLayer() != nullptr; }, "picker");
    AppWindow::click(app.topLayer()->findChild<QPushButton*>("okButton"));
    waitFor([&app] { return app.topLayer() == nullptr; }, "closed picker");
}

// Milliseconds from the click on Submit to the result dialog's first paint.
double timedSubmit(AppWindow& app) {
    QElapsedTimer clock;
    clock.start();
    AppWindow::click(app.screen().submitButton);
    waitFor([&app] { return app.topLayer() != nullptr; }, "result dialog");
    FirstPaint paint;
    for (QWidget* widget : app.topLayer()->findChildren<QWidget*>())
        widget->installEventFilter(&paint);
    app.topLayer()->installEventFilter(&paint);
    waitFor([&paint] { return paint.painted; }, "paint of the result dialog");
    const double elapsed = clock.nsecsElapsed() / 1e6;
    if (!app.topLayer()->findChild<QWidget*>("urlText")) {
        std::fprintf(stderr, "the answer was no countdown link\n");
        std::exit(1);
    }
    app.clickBarrier();
    waitFor([&app] { return app.topLayer() == nullptr; }, "closed dialog");
    return elapsed;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    http::initHttpClientLibrary();
    AppWindow app(QDateTime::currentDateTime());
    // The bench's HOME, not the test set-up's folders.
    QStandardPaths::setTestModeEnabled(false);
    AppWindow::type(app.screen().nameField->lineEdit(), QStringLiteral("Bench"));
    AppWindow::type(app.screen().messageField->lineEdit(), QStringLiteral("First start"));
    pickDefault(app, app.screen().dateField->lineEdit());
    pickDefault(app, app.screen().timeField->lineEdit());
    std::printf("FIRST %.2f\n", timedSubmit(app));
    std::printf("LATER %.2f\n", timedSubmit(app));
    return 0;
}
