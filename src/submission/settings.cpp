#include "submission/settings.h"

#include "submission/keyring.h"
#include "ui/console.h"

#include <QFileInfo>
#include <QSettings>

#include <chrono>
#include <optional>

namespace submission {

namespace {

const QString organization = QStringLiteral("nortavel");
const QString application = QStringLiteral("nortavel");
const char* const apiKeyVariable = "NORTAVEL_API_KEY";
const QString apiKeyName = QStringLiteral("apiKey");
// Long enough to type a password into the keyring's unlock prompt.
constexpr std::chrono::seconds keyringTimeout{10};

QString keyFromEnvironment;

struct FileValue {
    QString value;
    QString fileName;
};

// An unquoted value with a comma comes back as a list: join it to the text that was written.
QString textOf(const QVariant& value) {
    return value.typeId() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char(','))
                                                    : value.toString();
}

// The user's file, then the system-wide default under it (/etc/xdg, or $XDG_CONFIG_DIRS).
std::optional<FileValue> readFromFiles(const QString& key) {
    for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope}) {
        QSettings file(scope, organization, application);
        // Only this scope's file of the application: not the organization-wide ones.
        file.setFallbacksEnabled(false);
        const QString value = textOf(file.value(key));
        if (!value.isEmpty())
            return FileValue{value, file.fileName()};
    }
    return std::nullopt;
}

[[noreturn]] void throwMissing(const QString& key, const char* environmentVariable,
                               const QString& alsoIn = {}) {
    throw MissingSettingError(
        QStringLiteral("The setting %1 is not set: set the environment "
                       "variable %2%3 or the key %1 in %4")
            .arg(key, QLatin1String(environmentVariable), alsoIn, configFilePath())
            .toStdString());
}

void warnIfReadableByOthers(const QString& fileName) {
    const QFile::Permissions permissions = QFileInfo(fileName).permissions();
    if (permissions & (QFile::ReadGroup | QFile::ReadOther))
        ui::writeStandardErrorLine(
            QStringLiteral("Warning: %1 holds the API key and other users can "
                           "read it; make it private with: chmod 600 %1")
                .arg(fileName));
}

} // namespace

QString configFilePath() {
    return QSettings(QSettings::UserScope, organization, application).fileName();
}

void takeApiKeyFromEnvironment() {
    if (!qEnvironmentVariableIsSet(apiKeyVariable))
        return;
    keyFromEnvironment = qEnvironmentVariable(apiKeyVariable);
    qunsetenv(apiKeyVariable);
}

// packaging/nortavel-launcher looks in the same places, in this order, to see if one is set.
QString endpointUrl() {
    const char* const variable = "NORTAVEL_ENDPOINT_URL";
    const QString key = QStringLiteral("endpointUrl");
    const QString fromEnvironment = qEnvironmentVariable(variable);
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    if (const std::optional<FileValue> fromFile = readFromFiles(key))
        return fromFile->value;
    throwMissing(key, variable);
}

QCoro::Task<QString> apiKey() {
    takeApiKeyFromEnvironment();
    // A copy: QCoro moves from what co_return is given.
    if (!keyFromEnvironment.isEmpty())
        co_return QString(keyFromEnvironment);

    const KeyringAnswer keyring = co_await readKeyringEntry(apiKeyName, keyringTimeout);
    if (keyring.outcome == KeyringAnswer::Outcome::Found && !keyring.secret.isEmpty())
        co_return keyring.secret;
    if (keyring.outcome == KeyringAnswer::Outcome::Unavailable)
        ui::writeStandardErrorLine(
            QStringLiteral("The desktop keyring could not be read (%1); "
                           "looking for the API key in the settings files")
                .arg(QString(keyring.reason).replace(QLatin1Char('\n'), QLatin1Char(' '))));

    if (const std::optional<FileValue> fromFile = readFromFiles(apiKeyName)) {
        warnIfReadableByOthers(fromFile->fileName);
        co_return fromFile->value;
    }
    throwMissing(apiKeyName, apiKeyVariable,
                 QStringLiteral(", the desktop keyring's entry (secret-tool store "
                                "--label=\"Nortavel API key\" user apiKey server nortavel type "
                                "plaintext)"));
}

} // namespace submission
