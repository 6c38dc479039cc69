#include "platform/portal_open_uri.h"

#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace platform {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

// Takes the Request's Response signal: 0 success, 1 cancelled by the user, 2 other failure.
class ResponseWatch : public QObject {
    Q_OBJECT
public:
    ResponseWatch(QDBusConnection bus, const QString& path)
        : m_bus(std::move(bus)) {
        watch(path);
    }
    ~ResponseWatch() override {
        m_bus.disconnect({}, m_path, requestInterface, name(), this, slot());
    }

    // An older portal may make its request object at another path than the one asked for.
    void watch(const QString& path) {
        if (path == m_path)
            return;
        if (!m_path.isEmpty())
            m_bus.disconnect({}, m_path, requestInterface, name(), this, slot());
        m_path = path;
        // No sender named: naming one would make Qt look up its owner first, a blocking call.
        m_bus.connect({}, m_path, requestInterface, name(), this, slot());
    }

    std::optional<uint> response;

public Q_SLOTS:
    void take(uint code, const QVariantMap&) {
        if (response)
            return;
        response = code;
        Q_EMIT answered();
    }

Q_SIGNALS:
    void answered();

private:
    static QString name() { return QStringLiteral("Response"); }
    static const char* slot() { return SLOT(take(uint, QVariantMap)); }

    QDBusConnection m_bus;
    QString m_path;
};

// The path the portal gives a request made with this token, as its documentation says.
QString requestPath(const QDBusConnection& bus, const QString& token) {
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

} // namespace

QCoro::Task<PortalAnswer> openThroughPortal(QUrl url, std::chrono::milliseconds limit) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return PortalAnswer::Unavailable;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    static int requests = 0;
    const QString token = QStringLiteral("nortavel%1").arg(++requests);
    // Watched before the call: the answer may come before the call's own reply.
    ResponseWatch watch(bus, requestPath(bus, token));

    QDBusMessage call = QDBusMessage::createMethodCall(
        portalService, portalPath, QStringLiteral("org.freedesktop.portal.OpenURI"),
        QStringLiteral("OpenURI"));
    call << QString() << QString::fromUtf8(url.toEncoded())
         << QVariantMap{{QStringLiteral("handle_token"), token}};
    QDBusPendingCallWatcher calling(bus.asyncCall(call, static_cast<int>(limit.count())));
    if (!calling.isFinished()) {
        auto replying = qCoro(&calling, &QDBusPendingCallWatcher::finished);
        co_await std::move(replying);
    }
    const QDBusPendingReply<QDBusObjectPath> handle = calling;
    if (!handle.isValid())
        co_return PortalAnswer::Unavailable;
    watch.watch(handle.value().path());

    if (!watch.response) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() > 0) {
            auto answering = qCoro(&watch, &ResponseWatch::answered, left);
            co_await std::move(answering);
        }
    }
    if (watch.response == 0u)
        co_return PortalAnswer::Opened;
    if (watch.response == 1u)
        co_return PortalAnswer::Cancelled;
    co_return PortalAnswer::Unavailable;
}

} // namespace platform

#include "portal_open_uri.moc"
