#pragma once

#include "submission/endpoint.h"

#include <QCoro/QCoroTask>

#include <chrono>

namespace submission {

// The local countdown service on 127.0.0.1, port servicePort(), with the key of its key file
// (service_key_file.h), used when no endpoint is configured.
//
// Whatever holds the port is first asked, without the key, for its health; only a server run by
// this user that answers as the countdown service is used, and every request to it goes only
// there (http::Recipient::OwnUser). When nothing listens, the user's systemd socket unit is
// started (and enabled, the first time, which the window says once); where there is none, the
// service beside this program is started with --idle-exit, so that it ends by itself once unused,
// and is waited for, a few seconds at most.
//
// Throws LocalServiceError, whose message names the port and what to do, when the port is held by
// another user or by another program, or the service cannot be started; and what
// readOrCreateServiceKey and servicePort throw.
QCoro::Task<Endpoint> localServiceEndpoint();

// Starts the local countdown service as localServiceEndpoint() does when nothing holds its port,
// so that a link of it opens; throws as that does.
QCoro::Task<> ensureLocalService();

// How long a service that the app started itself waits after its last connection before it
// ends (30 s); tests shorten it.
void setLocalServiceIdleExit(std::chrono::seconds seconds);

} // namespace submission
