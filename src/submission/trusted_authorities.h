#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace submission {

// One file of the system's certificate authorities and those of the user's caFile, for libcurl
// to trust in place of the system's CA directory. libcurl keeps the authorities of a request that
// names a file alone in its CA cache across requests, where a file beside a directory is parsed
// at every handshake (some 20 ms for the system's bundle, on the event loop): this way the
// parsing happens once. The file lies in this user's runtime folder, named by what it holds, so
// that a caFile whose content changes gets a new one; it is made on a worker thread.
//
// Throws SettingError (naming the setting by `origin`) when caFile holds no certificate, and
// std::runtime_error when the file cannot be written.
QCoro::Task<QString> trustedAuthoritiesFile(QString caFile, QString origin);

} // namespace submission
