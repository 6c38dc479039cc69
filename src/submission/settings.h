#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace submission {

// A setting that is found nowhere.
class MissingSettingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A setting whose value cannot be used. The message names the setting and where it was read.
class SettingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A settings file that is there but may not be read: not a regular file, or too large.
class SettingsFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Settings files are read whole, on the event loop: nothing larger is read at all.
inline constexpr qint64 maxSettingsFileBytes = 64 * 1024;

// Settings are read afresh at each call, first found wins; an empty value counts as not set.
// endpointUrl: the environment variable NORTAVEL_ENDPOINT_URL, then the settings files.
// apiKey: NORTAVEL_API_KEY (see takeApiKeyFromEnvironment), then the desktop keyring's entry
// "apiKey" of the service "nortavel" (Secret Service), then the settings files. A keyring that
// cannot be read costs one line on standard error and the files are read; so does a key file that
// other users can read, whose key is still used.
// The settings files (settingsFilePaths) are INI files with the keys endpointUrl and apiKey. A
// file that is not a regular file or is larger than maxSettingsFileBytes throws
// SettingsFileError.

// A setting's value and where it was read, as messages name it: "the environment variable
// NORTAVEL_ENDPOINT_URL", or a settings file's path with ~ for the home folder.
struct Setting {
    QString value;
    QString origin;
};

// The endpoint the user configured; nullopt when there is none anywhere.
std::optional<Setting> configuredEndpointUrl();
// caFile: a file of certificate authorities (PEM) that the configured endpoint's certificate
// may be signed by, besides the system's: NORTAVEL_CA_FILE, then the settings files. A leading
// ~/ stands for the home folder. Throws SettingError when it names no readable file.
std::optional<Setting> configuredCaFile();
// Throws MissingSettingError, which says where a key can go, when there is none. The command
// that stores one in the keyring has a line of its own in the message.
QCoro::Task<QString> apiKey();

// Moves NORTAVEL_API_KEY out of the process's environment into memory and overwrites its bytes
// there, so that neither a process the app starts (the browser, through the URL launcher) nor
// anyone reading /proc/PID/environ sees the key. main calls it first; apiKey calls it again, so
// a variable set later, even to an empty text, replaces the key taken.
void takeApiKeyFromEnvironment();

// Every settings file in the order they are read: the user's, then nortavel/nortavel.conf in each
// folder of XDG_CONFIG_DIRS (/etc/xdg when it is unset).
QStringList settingsFilePaths();
// The user's settings file.
QString configFilePath();
// The path as messages show it: with ~ for the home folder.
QString shownPath(const QString& path);

} // namespace submission
