// Starts either the real Nortavel window or a bare Qt Widgets window with a few line edits and a
// button, and prints the wall-clock time of the first paint and the peak resident memory.
// bench/startup runs it many times and compares the two.
#include "app/run_app.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <cstdio>
#include <sys/resource.h>

namespace {

class FirstPaintWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            m_firstPaintMicroseconds =
                std::chrono::duration_cast<std::chrono::microseconds>(now).count();
            QTimer::singleShot(0, qApp, [this] { report(); });
        }
        return false;
    }

private:
    void report() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("first_paint_epoch_us %lld peak_rss_kb %ld\n",
                    static_cast<long long>(m_firstPaintMicroseconds), usage.ru_maxrss);
        std::fflush(stdout);
        QApplication::exit(0);
    }

    bool m_seen = false;
    long long m_firstPaintMicroseconds = 0;
};

QWidget* bareWindow() {
    auto* window = new QWidget;
    window->setWindowTitle(QStringLiteral("Bare"));
    auto* layout = new QVBoxLayout(window);
    for (int i = 0; i < 4; ++i)
        layout->addWidget(new QLineEdit(window));
    layout->addWidget(new QPushButton(QStringLiteral("Submit"), window));
    window->resize(480, 640);
    window->show();
    return window;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const bool bare = argc > 1 && qstrcmp(argv[1], "bare") == 0;
    FirstPaintWatcher watcher;
    QWidget* window = nullptr;
    if (bare) {
        window = bareWindow();
    } else {
        registerPlatformPlugins();
        window = runApp(ApiCallApp{});
    }
    window->installEventFilter(&watcher);
    return application.exec();
}
