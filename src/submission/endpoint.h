#pragma once

#include "http/http_exchange.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

namespace submission {

// Where a submission goes, with which key, and who may receive it.
struct Endpoint {
    QUrl url;
    QString apiKey;
    http::Recipient recipient = http::Recipient::Any;
};

// The configured endpoint with its key (see settings.h); with none configured anywhere, the local
// countdown service (see local_service.h). Throws what either throws.
QCoro::Task<Endpoint> resolveEndpoint();

} // namespace submission
