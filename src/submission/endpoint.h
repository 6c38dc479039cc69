#pragma once

#include "http/http_exchange.h"
#include "submission/settings.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>

namespace submission {

// Where a submission goes, with which key, and who may receive it.
struct Endpoint {
    QUrl url;
    QString apiKey;
    http::Recipient recipient = http::Recipient::Any;
    // For messages: the setting that names the URL and where it was read ("endpointUrl in
    // ~/.config/nortavel/nortavel.conf"); empty for the local service.
    QString setting;
    // Certificate authorities trusted for it besides the system's (configuredCaFile).
    std::optional<Setting> caFile;
};

// The configured endpoint with its key (see settings.h); with none configured anywhere, the local
// countdown service (see local_service.h). Throws SettingError for a configured URL that is not
// an absolute http or https URL with a host or a caFile that names no readable file, and what
// either source throws.
QCoro::Task<Endpoint> resolveEndpoint();

} // namespace submission
