#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <stdexcept>

namespace submission {

// A setting that is found nowhere.
class MissingSettingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Both settings are read afresh at each call, first found wins; an empty value counts as not set.
// endpointUrl: the environment variable NORTAVEL_ENDPOINT_URL, then the settings files.
// apiKey: NORTAVEL_API_KEY (see takeApiKeyFromEnvironment), then the desktop keyring's entry
// "apiKey" of the service "nortavel" (Secret Service), then the settings files. A keyring that
// cannot be read costs one line on standard error and the files are read; so does a key file that
// other users can read, whose key is still used.
// The settings files are the user's (<config dir>/nortavel/nortavel.conf) over the system-wide
// default (/etc/xdg/nortavel/nortavel.conf), INI files with the keys endpointUrl and apiKey.
// Nothing found throws MissingSettingError, which says where to set it.
QString endpointUrl();
QCoro::Task<QString> apiKey();

// Moves NORTAVEL_API_KEY out of the process's environment into memory, so that no process the
// app starts (the browser, through the URL launcher) inherits the key. main calls it first;
// apiKey calls it again, so a variable set later, even to an empty text, replaces the key taken.
void takeApiKeyFromEnvironment();

// The user's settings file.
QString configFilePath();

} // namespace submission
