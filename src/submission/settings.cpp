#include "submission/settings.h"

#include <QSettings>
#include <QStandardPaths>

namespace submission {

namespace {

QString readSetting(const char* environmentVariable, const QString& key) {
    const QString fromEnvironment = qEnvironmentVariable(environmentVariable);
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;

    const QString path = configFilePath();
    const QSettings file(path, QSettings::IniFormat);
    // An unquoted value with a comma comes back as a list: join it to the text that was written.
    const QVariant value = file.value(key);
    const QString fromFile = value.typeId() == QMetaType::QStringList
                                 ? value.toStringList().join(QLatin1Char(','))
                                 : value.toString();
    if (!fromFile.isEmpty())
        return fromFile;

    throw MissingSettingError(QStringLiteral("The setting %1 is not set: set the environment "
                                             "variable %2 or the key %1 in %3")
                                  .arg(key, QLatin1String(environmentVariable), path)
                                  .toStdString());
}

} // namespace

QString configFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/nortavel/nortavel.conf");
}

QString endpointUrl() {
    return readSetting("NORTAVEL_ENDPOINT_URL", QStringLiteral("endpointUrl"));
}

QString apiKey() {
    return readSetting("NORTAVEL_API_KEY", QStringLiteral("apiKey"));
}

} // namespace submission
