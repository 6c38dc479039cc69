#include "submission/settings.h"

#include "platform/console.h"
#include "submission/keyring.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>

namespace submission {

namespace {

const QString fileInConfigFolder = QStringLiteral("/nortavel/nortavel.conf");
const char* const apiKeyVariable = "NORTAVEL_API_KEY";
const QString apiKeyName = QStringLiteral("apiKey");
// Long enough to type a password into the keyring's unlock prompt.
constexpr std::chrono::seconds keyringTimeout{10};

QString keyFromEnvironment;

struct FileValue {
    QString value;
    QString fileName;
};

// As a shell takes it, yet with no place for a line break but its spaces: a line breaker may
// break after a hyphen, but never before a quotation mark, which the shell drops.
const QString keyringCommand = QStringLiteral("secret-'tool' store --'label=Nortavel API key' "
                                              "user apiKey server nortavel type plaintext");

// An unquoted value with a comma comes back as a list: join it to the text that was written.
QString textOf(const QVariant& value) {
    return value.typeId() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char(','))
                                                    : value.toString();
}

// False when there is no such file; throws when there is one that may not be read. Looked at
// through its own descriptor, opened without waiting, so that a FIFO in its place cannot block.
bool settingsFileExists(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int descriptor = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    struct stat status {};
    const bool statted = ::fstat(descriptor, &status) == 0;
    ::close(descriptor);
    if (!statted || !S_ISREG(status.st_mode))
        throw SettingsFileError(
            QStringLiteral("The settings file %1 is not a regular file").arg(path).toStdString());
    if (status.st_size > maxSettingsFileBytes)
        throw SettingsFileError(QStringLiteral("The settings file %1 is larger than %2 KiB")
                                    .arg(path)
                                    .arg(maxSettingsFileBytes / 1024)
                                    .toStdString());
    return true;
}

std::optional<FileValue> readFromFiles(const QString& key) {
    for (const QString& path : settingsFilePaths()) {
        if (!settingsFileExists(path))
            continue;
        const QSettings file(path, QSettings::IniFormat);
        const QString value = textOf(file.value(key));
        if (!value.isEmpty())
            return FileValue{value, path};
    }
    return std::nullopt;
}

void warnIfReadableByOthers(const QString& fileName) {
    const QFile::Permissions permissions = QFileInfo(fileName).permissions();
    if (permissions & (QFile::ReadGroup | QFile::ReadOther))
        platform::writeStandardErrorLine(
            QStringLiteral("Warning: %1 holds the API key and other users can "
                           "read it; make it private with: chmod 600 %1")
                .arg(fileName));
}

} // namespace

QStringList settingsFilePaths() {
    // The user's folder first, then XDG_CONFIG_DIRS, as the XDG base directory rules have it.
    QStringList paths;
    for (const QString& folder :
         QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation))
        paths.append(folder + fileInConfigFolder);
    return paths;
}

QString configFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           fileInConfigFolder;
}

QString shownPath(const QString& path) {
    const QString home = QDir::homePath();
    return home != QLatin1String("/") && path.startsWith(home + QLatin1Char('/'))
               ? QLatin1Char('~') + path.mid(home.size())
               : path;
}

void takeApiKeyFromEnvironment() {
    char* const value = std::getenv(apiKeyVariable);
    if (!value)
        return;
    keyFromEnvironment = QString::fromLocal8Bit(value);
    // The bytes stay where they were, in the block that /proc/PID/environ shows, until overwritten.
    explicit_bzero(value, strlen(value));
    ::unsetenv(apiKeyVariable);
}

std::optional<Setting> configuredEndpointUrl() {
    const QString fromEnvironment = qEnvironmentVariable("NORTAVEL_ENDPOINT_URL");
    if (!fromEnvironment.isEmpty())
        return Setting{fromEnvironment,
                       QStringLiteral("the environment variable NORTAVEL_ENDPOINT_URL")};
    if (const std::optional<FileValue> fromFile = readFromFiles(QStringLiteral("endpointUrl")))
        return Setting{fromFile->value, shownPath(fromFile->fileName)};
    return std::nullopt;
}

std::optional<Setting> configuredCaFile() {
    std::optional<Setting> setting;
    if (const QString fromEnvironment = qEnvironmentVariable("NORTAVEL_CA_FILE");
        !fromEnvironment.isEmpty())
        setting =
            Setting{fromEnvironment, QStringLiteral("the environment variable NORTAVEL_CA_FILE")};
    else if (const std::optional<FileValue> fromFile = readFromFiles(QStringLiteral("caFile")))
        setting = Setting{fromFile->value, shownPath(fromFile->fileName)};
    if (!setting)
        return std::nullopt;
    if (setting->value.startsWith(QLatin1String("~/")))
        setting->value = QDir::homePath() + setting->value.mid(1);

    // Opened without waiting, so that a FIFO in its place cannot block.
    const QByteArray name = QFile::encodeName(setting->value);
    const int descriptor = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int openError = errno;
    struct stat status {};
    const bool regular =
        descriptor >= 0 && ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    if (descriptor >= 0)
        ::close(descriptor);
    QString problem;
    if (descriptor < 0 && openError == ENOENT)
        problem = QStringLiteral("which does not exist");
    else if (descriptor < 0)
        problem = QStringLiteral("which cannot be read (%1)")
                      .arg(QString::fromLocal8Bit(strerror(openError)));
    else if (!regular)
        problem = QStringLiteral("which is not a file");
    if (!problem.isEmpty())
        throw SettingError(QStringLiteral("caFile in %1 names %2, %3")
                               .arg(setting->origin, setting->value, problem)
                               .toStdString());
    return setting;
}

QCoro::Task<QString> apiKey() {
    takeApiKeyFromEnvironment();
    // A copy: QCoro moves from what co_return is given.
    if (!keyFromEnvironment.isEmpty())
        co_return QString(keyFromEnvironment);

    QCoro::Task<KeyringAnswer> reading = readKeyringEntry(apiKeyName, keyringTimeout);
    const KeyringAnswer keyring = co_await std::move(reading);
    if (keyring.outcome == KeyringAnswer::Outcome::Found && !keyring.secret.isEmpty())
        co_return keyring.secret;
    if (keyring.outcome == KeyringAnswer::Outcome::Unavailable)
        platform::writeStandardErrorLine(
            QStringLiteral("The desktop keyring could not be read (%1); "
                           "looking for the API key in the settings files")
                .arg(QString(keyring.reason).replace(QLatin1Char('\n'), QLatin1Char(' '))));

    if (const std::optional<FileValue> fromFile = readFromFiles(apiKeyName)) {
        warnIfReadableByOthers(fromFile->fileName);
        co_return fromFile->value;
    }
    throw MissingSettingError(
        QStringLiteral("No API key is set. Put it in the environment variable %1, as apiKey in "
                       "%2, or in the desktop keyring with this command, which asks for it:\n%3")
            .arg(QLatin1String(apiKeyVariable), shownPath(configFilePath()), keyringCommand)
            .toStdString());
}

} // namespace submission
