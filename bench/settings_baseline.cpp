// The baseline of bench/settings: Qt's QSettings alone reading the same INI file as the app does,
// COUNT times after 10 untimed reads; the same output as nortavel-settings-probe.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 200;
    const QString path = qEnvironmentVariable("XDG_CONFIG_HOME") + "/nortavel/nortavel.conf";
    const auto read = [&path] {
        return QSettings(path, QSettings::IniFormat).value("endpointUrl").toString();
    };
    for (int i = 0; i < 10; ++i)
        (void)read();
    std::vector<double> micros;
    for (int i = 0; i < count; ++i) {
        QElapsedTimer clock;
        clock.start();
        if (read().isEmpty())
            return 1;
        micros.push_back(clock.nsecsElapsed() / 1e3);
    }
    std::sort(micros.begin(), micros.end());
    std::printf("MAX %.1f\nMEDIAN %.1f\n", micros.back(), micros[micros.size() / 2]);
    return 0;
}
