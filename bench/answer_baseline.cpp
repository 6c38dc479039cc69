// The baseline of bench/answer: a bare Qt Widgets window with a label and the same 10 ms timer
// for the given time, without any of Nortavel's code. Prints the same figures as the probe.
// Usage: nortavel-answer-baseline <milliseconds>
#include "answer_watch.h"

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

    LoopWatch watch;
    const double rssBefore = residentMegabytes();
    QTimer::singleShot(startDelayMs, &window, [&] {
        watch.start();
        QTimer::singleShot(runMs, &application, &QApplication::quit);
    });
    application.exec();
    std::printf("worst_gap_ms %.1f peak_rss_mb %.1f growth_mb %.1f outcome_ms -1 outcome none "
                "run_ms %d\n",
                watch.worstGapMs(), peakResidentMegabytes(), peakResidentMegabytes() - rssBefore,
                runMs);
    return 0;
}
