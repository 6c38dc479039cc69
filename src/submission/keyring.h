#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>

namespace submission {

// What a look-up in the desktop keyring found.
struct KeyringAnswer {
    enum class Outcome {
        Found,       // `secret` holds the entry's text
        NotFound,    // the keyring answered and holds no such entry
        Unavailable, // no keyring, a locked one, no D-Bus, or no answer in time; see `reason`
    };
    Outcome outcome = Outcome::NotFound;
    QString secret;
    QString reason;
};

// The entry that `secret-tool store ... user <entry> server <keyringService> type plaintext`
// writes, read through the Secret Service. The event loop runs while it waits, and it gives up
// after `timeout`: a keyring that never answers must not hold a submission forever.
QCoro::Task<KeyringAnswer> readKeyringEntry(QString entry, std::chrono::milliseconds timeout);

// The service name under which Nortavel's entries live in the keyring.
inline const QString keyringService = QStringLiteral("nortavel");

} // namespace submission
