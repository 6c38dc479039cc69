// Renders the main window in its typical states to PNG files, on whatever platform Qt runs on
// (scripts/screenshots.sh uses the offscreen one).
#include "app/run_app.h"
#include "form/api_call_form.h"
#include "form/api_call_form_state.h"
#include "platform/detached_task.h"
#include "submission/error_dialog.h"
#include "submission/result_dialog.h"
#include "submission/service_port.h"
#include "ui/selectable_text.h"

#include <QApplication>
#include <QDir>
#include <QTest>

#include <cstdio>

namespace {

// Saves the window's present look as a PNG and prints the path. The 50 ms wait runs the event
// loop, so that pending layout and painting are done before the picture is taken. The name comes
// without a suffix, and a failed save ends the program.
void grab(QWidget* window, const QString& directory, const QString& name) {
    QTest::qWait(50);
    const QString path = QDir(directory).filePath(name + QStringLiteral(".png"));
    if (!window->grab().save(path))
        qFatal("cannot write %s", qPrintable(path));
    std::printf("%s\n", qPrintable(path));
}

void closeTopLayer(QWidget* window) {
    // With no focused widget the key goes to the window itself.
    QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, Qt::Key_Escape);
    QApplication::processEvents();
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QString directory = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs");
    // Creates missing parent directories too; a failure here surfaces at the first save.
    QDir().mkpath(directory);

    QWidget* window = runApp(ApiCallApp{});
    // A fixed size keeps the pictures alike from run to run.
    window->resize(480, 640);
    if (!QTest::qWaitForWindowExposed(window))
        qFatal("the window was not shown");
    auto* form = window->findChild<ApiCallForm*>();
    ApiCallFormState& state = form->state();

    grab(window, directory, QStringLiteral("form"));

    // Started detached, so main goes on to take the picture while the picker is still open. Escape
    // then closes it, or it would still be there in the next picture.
    platform::runDetached(state.pickDate());
    grab(window, directory, QStringLiteral("date-picker"));
    closeTopLayer(window);

    platform::runDetached(state.pickTime());
    grab(window, directory, QStringLiteral("time-picker"));
    closeTopLayer(window);

    // A link as the local default hands it out: its port, and an ID of 32 hex digits.
    const QString url =
        QStringLiteral("http://127.0.0.1:%1/countdown/6b350fab9e41d07b2f8a6c13e5d94b70")
            .arg(submission::defaultServicePort);
    submission::showResultDialog(form, http::CheckedText(url));
    grab(window, directory, QStringLiteral("result-dialog"));
    closeTopLayer(window);

    submission::showErrorDialog(form, QStringLiteral("Date is in the past"));
    grab(window, directory, QStringLiteral("error-dialog"));
    closeTopLayer(window);
    return 0;
}
