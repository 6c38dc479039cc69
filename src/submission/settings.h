#pragma once

#include <QString>

#include <stdexcept>

namespace submission {

// A setting that is neither in the environment nor in the configuration file.
class MissingSettingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Both settings are read afresh at each call: the environment variable first
// (NORTAVEL_ENDPOINT_URL, NORTAVEL_API_KEY), then the per-user configuration file
// (<config dir>/nortavel/nortavel.conf, keys endpointUrl and apiKey). An empty value counts as
// missing and throws MissingSettingError.
QString endpointUrl();
QString apiKey();

// Where the configuration file is looked for.
QString configFilePath();

} // namespace submission
