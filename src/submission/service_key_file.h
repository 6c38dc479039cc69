#pragma once

#include <QString>

namespace submission {

// The local countdown service's key, shared by the app and the service through one file,
// $XDG_CONFIG_HOME/nortavel/service.key.
QString serviceKeyFilePath();

// The key from that file, which is made first when it is missing: with a fresh random key,
// mode 0600, never replacing one that another process made meanwhile. The file is used only when
// it is a regular file, not a link, owned by this user, with no permission for group or others.
// Throws LocalServiceError when it is not, or when it cannot be made or read.
QString readOrCreateServiceKey(const QString& path = serviceKeyFilePath());

} // namespace submission
