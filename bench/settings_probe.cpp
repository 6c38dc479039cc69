// Times what a Submit spends reading the settings: configuredEndpointUrl() with the settings
// file given in XDG_CONFIG_HOME, COUNT times after 10 untimed reads. Prints "MAX <µs>" (the
// longest read, the stall a Submit takes) and "MEDIAN <µs>".
#include "submission/settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 200;
    for (int i = 0; i < 10; ++i)
        (void)submission::configuredEndpointUrl();
    std::vector<double> micros;
    for (int i = 0; i < count; ++i) {
        QElapsedTimer clock;
        clock.start();
        if (!submission::configuredEndpointUrl())
            return 1;
        micros.push_back(clock.nsecsElapsed() / 1e3);
    }
    std::sort(micros.begin(), micros.end());
    std::printf("MAX %.1f\nMEDIAN %.1f\n", micros.back(), micros[micros.size() / 2]);
    return 0;
}
