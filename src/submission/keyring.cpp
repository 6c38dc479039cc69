#include "submission/keyring.h"

#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <qt6keychain/keychain.h>

#include <memory>

namespace submission {

namespace {

// The Secret Service holds what `secret-tool store` writes. On a KDE desktop QtKeychain would
// ask KWallet's own interface instead, which never sees those entries, and its detection makes
// a blocking D-Bus call; so the Secret Service is chosen unless the user picked a backend.
void chooseSecretServiceBackend() {
    if (qEnvironmentVariableIsEmpty("QTKEYCHAIN_BACKEND"))
        qputenv("QTKEYCHAIN_BACKEND", "libsecret");
}

KeyringAnswer answerOf(const QKeychain::Job& job) {
    switch (job.error()) {
    case QKeychain::NoError:
        return {KeyringAnswer::Outcome::Found,
                static_cast<const QKeychain::ReadPasswordJob&>(job).textData(),
                {}};
    case QKeychain::EntryNotFound:
        return {KeyringAnswer::Outcome::NotFound, {}, {}};
    default:
        return {KeyringAnswer::Outcome::Unavailable, {}, job.errorString()};
    }
}

// libsecret reports an entry that sits in a locked keyring, which it could not unlock (the unlock
// prompt was dismissed or could not be shown), as not found. The Secret Service tells them apart:
// its search answers with the unlocked and the locked matches.
QCoro::Task<bool> isEntryLocked(const QString& entry, std::chrono::milliseconds timeout) {
    using Attributes = QMap<QString, QString>;
    qDBusRegisterMetaType<Attributes>();
    QDBusMessage search = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    search << QVariant::fromValue(
        Attributes{{QStringLiteral("user"), entry}, {QStringLiteral("server"), keyringService}});
    QDBusPendingCallWatcher watcher(
        QDBusConnection::sessionBus().asyncCall(search, static_cast<int>(timeout.count())));
    if (!watcher.isFinished()) {
        auto answering = qCoro(&watcher, &QDBusPendingCallWatcher::finished);
        co_await std::move(answering);
    }
    const QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>> matches = watcher;
    co_return matches.isValid() && !matches.argumentAt<1>().isEmpty();
}

} // namespace

QCoro::Task<KeyringAnswer> readKeyringEntry(QString entry, std::chrono::milliseconds timeout) {
    chooseSecretServiceBackend();
    // The job deletes itself once it has finished, also when nobody waits for it any longer.
    auto* job = new QKeychain::ReadPasswordJob(keyringService);
    job->setKey(entry);
    job->setInsecureFallback(false);
    auto answer = std::make_shared<KeyringAnswer>();
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [answer](QKeychain::Job* finished) { *answer = answerOf(*finished); });
    job->start();
    auto reading = qCoro(job, &QKeychain::Job::finished, timeout);
    const auto finished = co_await std::move(reading);
    if (!finished)
        co_return KeyringAnswer{KeyringAnswer::Outcome::Unavailable,
                                {},
                                QStringLiteral("no answer within %1 seconds")
                                    .arg(std::chrono::duration<double>(timeout).count())};
    if (answer->outcome == KeyringAnswer::Outcome::NotFound) {
        QCoro::Task<bool> checking = isEntryLocked(entry, timeout);
        const bool locked = co_await std::move(checking);
        if (locked)
            co_return KeyringAnswer{KeyringAnswer::Outcome::Unavailable,
                                    {},
                                    QStringLiteral("the keyring that holds the entry is locked")};
    }
    co_return *answer;
}

} // namespace submission
