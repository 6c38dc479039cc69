// The baseline of bench/answer: a bare Qt Widgets window with a label, without any of
// Nortavel's code, open for the given time while nortavel-ping-watch pings it: how long an idle
// Qt event loop takes to answer a ping.
// Usage: nortavel-answer-baseline <milliseconds>
// Prints "bench: window <X window id>" on standard error once the window is shown.
#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const int runMs = argc > 1 ? std::atoi(argv[1]) : 1000;
    QLabel window(QStringLiteral("https://countdown.example/c/abc"));
    window.resize(480, 640);
    window.show();
    std::fprintf(stderr, "bench: window %llu\n", static_cast<unsigned long long>(window.winId()));
    QTimer::singleShot(runMs, &application, &QApplication::quit);
    return application.exec();
}
