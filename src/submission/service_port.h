#pragma once

#include <QString>

namespace submission {

// The local countdown service's port when NORTAVEL_SERVICE_PORT does not name another; the build
// sets it, for the service and its systemd socket unit too.
inline constexpr int defaultServicePort = NORTAVEL_DEFAULT_SERVICE_PORT;

// The port from NORTAVEL_SERVICE_PORT's value (null or empty: the default), a plain decimal from
// 1 to 65535 without leading zeros. Throws LocalServiceError for anything else.
int servicePortFrom(const QString& value);
int servicePort();

} // namespace submission
