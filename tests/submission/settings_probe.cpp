// Reads the settings as Submit does and prints what it found, so that tests can run each case in a
// fresh process with its own environment, D-Bus session and keyring. Prints
// "endpointUrl=<value>" and "apiKey=<value>" on standard output, "missing" for a setting found
// nowhere, or "failed: <message>" for a settings file that may not be read. Standard error carries
// the program's own lines unchanged.
#include "await_task.h"
#include "submission/settings.h"

#include <QCoreApplication>

#include <cstdio>
#include <functional>
#include <optional>

namespace {

void print(const char* name, const std::function<QString()>& read) {
    QString value;
    try {
        value = QStringLiteral("=") + read();
    } catch (const submission::MissingSettingError&) {
        value = QStringLiteral(" missing");
    } catch (const submission::SettingsFileError& error) {
        value = QStringLiteral(" failed: ") + QString::fromUtf8(error.what());
    }
    std::printf("%s%s\n", name, value.toUtf8().constData());
}

} // namespace

int main(int argc, char** argv) {
    submission::takeApiKeyFromEnvironment();
    QCoreApplication application(argc, argv);
    print("endpointUrl", [] {
        const std::optional<submission::Setting> endpoint = submission::configuredEndpointUrl();
        if (!endpoint)
            throw submission::MissingSettingError("no endpoint");
        return endpoint->value;
    });
    print("apiKey", [] { return awaitTask(submission::apiKey()); });
    return 0;
}
