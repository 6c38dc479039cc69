// Reads the settings as Submit does and prints what it found, so that tests can run each case in a
// fresh process with its own environment, D-Bus session and keyring. Prints
// "endpointUrl=<value>" and "apiKey=<value>" on standard output, "missing" for a setting found
// nowhere. Standard error carries the program's own lines unchanged.
// Usage: nortavel-settings-probe [SYSTEM_CONFIG_DIR]  (stands in for /etc/xdg)
#include "await_task.h"
#include "submission/settings.h"

#include <QCoreApplication>
#include <QSettings>

#include <cstdio>
#include <functional>

namespace {

void print(const char* name, const std::function<QString()>& read) {
    QString value;
    try {
        value = QStringLiteral("=") + read();
    } catch (const submission::MissingSettingError&) {
        value = QStringLiteral(" missing");
    }
    std::printf("%s%s\n", name, value.toUtf8().constData());
}

} // namespace

int main(int argc, char** argv) {
    submission::takeApiKeyFromEnvironment();
    QCoreApplication application(argc, argv);
    if (argc > 1)
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope,
                           QString::fromLocal8Bit(argv[1]));
    print("endpointUrl", &submission::endpointUrl);
    print("apiKey", [] { return awaitTask(submission::apiKey()); });
    return 0;
}
