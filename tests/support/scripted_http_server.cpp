#include "scripted_http_server.h"

#include "test_certificates.h"

#include <QSocketNotifier>
#include <QSslSocket>
#include <QTcpSocket>

#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {

// The size of a complete request at the start of data, or -1 while it is still incomplete.
qsizetype completeRequestSize(const QByteArray& data) {
    // The empty line ends the head. With 40 bytes before it and a Content-Length of 5, the size is
    // 40 + 4 + 5 = 49, so 48 received bytes still give -1.
    const qsizetype headEnd = data.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return -1;
    qsizetype bodyLength = 0;
    for (const QByteArray& line : data.left(headEnd).split('\n')) {
        const qsizetype colon = line.indexOf(':');
        // Without this header, or with a value that is no number, the body length is 0 and the
        // request is complete at the empty line.
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
            bodyLength = line.mid(colon + 1).trimmed().toLongLong();
    }
    const qsizetype size = headEnd + 4 + bodyLength;
    return data.size() >= size ? size : -1;
}

qint64 pendingBytes(QTcpSocket* socket) {
    qint64 pending = socket->bytesToWrite();
    // A TLS socket has a second queue: bytes leave bytesToWrite() once encrypted but may still
    // wait to go out on the TCP connection.
    if (auto* ssl = qobject_cast<QSslSocket*>(socket))
        pending += ssl->encryptedBytesToWrite();
    return pending;
}

// Reads a TLS ClientHello record field by field; any field that does not fit makes it invalid.
class HelloReader {
public:
    explicit HelloReader(QByteArrayView bytes)
        : m_bytes(bytes) {}
    bool valid() const { return m_valid; }
    bool atEnd() const { return m_position >= m_bytes.size(); }
    // Reads a big-endian number: the bytes 01 02 give 1 * 256 + 2 = 258. The cast to quint8 keeps
    // bytes above 127 from turning negative. After a failed take() the result is 0.
    quint32 number(int size) {
        quint32 value = 0;
        for (const char byte : take(size))
            value = value << 8 | static_cast<quint8>(byte);
        return value;
    }
    QByteArrayView take(qsizetype size) {
        // A failure is final: the position stays put and later reads give nothing, so callers can
        // chain reads and check valid() once. Comparing with the remaining size avoids an
        // overflowing sum.
        if (!m_valid || size > m_bytes.size() - m_position) {
            m_valid = false;
            return {};
        }
        const QByteArrayView part = m_bytes.sliced(m_position, size);
        m_position += size;
        return part;
    }

private:
    QByteArrayView m_bytes;
    qsizetype m_position = 0;
    bool m_valid = true;
};

const qsizetype recordHeaderSize = 5;

// A whole TLS record at the start of the bytes.
bool holdsWholeRecord(QByteArrayView bytes) {
    // Skips the content type (1 byte) and version (2 bytes); the next two bytes count what follows
    // the 5-byte header.
    HelloReader reader(bytes);
    reader.take(3);
    const quint32 length = reader.number(2);
    return reader.valid() && bytes.size() >= recordHeaderSize + qsizetype(length);
}

// The protocol names of the ALPN extension (16) of a ClientHello record.
QByteArrayList alpnProtocols(QByteArrayView record) {
    // The record must hold at least its header, because sliced() does not check its range in
    // release builds.
    HelloReader reader(record.sliced(recordHeaderSize));
    if (reader.number(1) != 1) // handshake type ClientHello
        return {};
    reader.take(3 + 2 + 32);       // length, version, random
    reader.take(reader.number(1)); // session id
    reader.take(reader.number(2)); // cipher suites
    reader.take(reader.number(1)); // compression methods
    // Each length-prefixed block gets its own reader, so an inner length cannot reach past the
    // block that holds it. A hello without extensions gives an empty reader, and the loop does not
    // run.
    HelloReader extensions(reader.take(reader.number(2)));
    while (extensions.valid() && !extensions.atEnd()) {
        const quint32 type = extensions.number(2);
        HelloReader data(extensions.take(extensions.number(2)));
        if (type != 16)
            continue;
        // The list has a 2-byte total, then names with a 1-byte length each: a total of 12 covers
        // 2 "h2" and 8 "http/1.1", as 3 + 9 bytes.
        HelloReader names(data.take(data.number(2)));
        QByteArrayList protocols;
        while (names.valid() && !names.atEnd())
            protocols.append(names.take(names.number(1)).toByteArray());
        return protocols;
    }
    return {};
}

} // namespace

ScriptedHttpServer::ScriptedHttpServer(Transport transport, QObject* parent)
    : QTcpServer(parent)
    , m_transport(transport) {
    // Makes the certificates before listening, so a failing openssl throws from this constructor
    // and not later from a signal handler.
    if (m_transport == Transport::Tls)
        TestCertificates::instance();
    if (!listen(QHostAddress::LocalHost))
        throw std::runtime_error("cannot listen: " + errorString().toStdString());
}

ScriptedHttpServer::~ScriptedHttpServer() = default;

QByteArray ScriptedHttpServer::answer(int status, const Headers& headers, const QByteArray& body) {
    QByteArray raw = "HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : headers) {
        raw += name + ": " + value + "\r\n";
        // A Content-Length given by the caller is sent unchanged, even when it differs from the
        // size of the body.
        hasLength = hasLength || name.toLower() == "content-length";
    }
    if (!hasLength)
        raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return raw + "\r\n" + body;
}

void ScriptedHttpServer::addAnswer(const QByteArray& rawAnswer) {
    m_script.append({Step::Kind::Answer, rawAnswer});
}

void ScriptedHttpServer::addStall() {
    m_script.append({Step::Kind::Stall, {}});
}

void ScriptedHttpServer::addReset(const QByteArray& partialAnswer) {
    m_script.append({Step::Kind::Reset, partialAnswer});
}

void ScriptedHttpServer::setRepeatedAnswer(const QByteArray& rawAnswer) {
    m_repeatedAnswer = rawAnswer;
}

QUrl ScriptedHttpServer::url(const QString& path) const {
    const QString scheme =
        m_transport == Transport::Tls ? QStringLiteral("https") : QStringLiteral("http");
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(serverPort()).arg(path));
}

void ScriptedHttpServer::closeConnections() {
    for (QTcpSocket* socket : findChildren<QTcpSocket*>()) {
        m_connections[socket].closedHere = true;
        socket->disconnectFromHost();
    }
}

// Takes over the descriptor without queueing a pending connection, so nextPendingConnection() has
// nothing to return.
void ScriptedHttpServer::incomingConnection(qintptr socketDescriptor) {
    ++m_connectionCount;
    if (m_transport == Transport::Tls)
        awaitClientHello(socketDescriptor);
    else
        startConnection(socketDescriptor);
}

void ScriptedHttpServer::awaitClientHello(qintptr socketDescriptor) {
    // The hello is peeked at, not read, so the TLS socket then reads it as it came.
    auto* notifier = new QSocketNotifier(socketDescriptor, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, notifier, socketDescriptor] {
        char buffer[16 * 1024];
        const ssize_t peeked =
            ::recv(static_cast<int>(socketDescriptor), buffer, sizeof buffer, MSG_PEEK);
        const QByteArrayView bytes(buffer, peeked > 0 ? peeked : 0);
        // Part of a record leaves the notifier on, to look again when it next fires. A full buffer
        // goes on regardless, since another peek could not show more.
        if (peeked > 0 && !holdsWholeRecord(bytes) && bytes.size() < qsizetype(sizeof buffer))
            return;
        // Must be off before a socket takes the descriptor and watches it itself. Deletion is
        // deferred because this handler runs inside the notifier's own signal.
        notifier->setEnabled(false);
        notifier->deleteLater();
        // Zero means that the peer closed, a negative result that the read failed. No socket owns
        // the descriptor yet, so it is closed here.
        if (peeked <= 0) {
            ::close(static_cast<int>(socketDescriptor));
            return;
        }
        m_offeredProtocols.append(alpnProtocols(bytes));
        startConnection(socketDescriptor);
    });
}

void ScriptedHttpServer::startConnection(qintptr socketDescriptor) {
    QTcpSocket* socket =
        m_transport == Transport::Tls ? new QSslSocket(this) : new QTcpSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        if (!m_connections.value(socket).closedHere) {
            ++m_closedByClientCount;
            Q_EMIT closedByClient();
        }
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QObject::destroyed, this, [this, socket] { m_connections.remove(socket); });
    m_connections.insert(socket, {});
    if (auto* ssl = qobject_cast<QSslSocket*>(socket)) {
        // A client that rejects the certificate ends the handshake; the socket then goes.
        connect(ssl, &QAbstractSocket::errorOccurred, ssl, &QObject::deleteLater);
        ssl->setLocalCertificate(TestCertificates::instance().serverCertificate());
        ssl->setPrivateKey(TestCertificates::instance().serverKey());
        ssl->startServerEncryption();
    }
}

void ScriptedHttpServer::readFrom(QTcpSocket* socket) {
    Connection& connection = m_connections[socket];
    connection.received += socket->readAll();
    if (connection.answered || completeRequestSize(connection.received) < 0)
        return;
    // Set before playing the step, so bytes that arrive later on this connection cannot use up
    // another one.
    connection.answered = true;
    if (m_recordsRequests)
        m_requests.append(connection.received);

    if (!m_script.isEmpty())
        play(socket, m_script.takeFirst());
    else if (m_repeatedAnswer)
        play(socket, {Step::Kind::Answer, *m_repeatedAnswer});
}

void ScriptedHttpServer::play(QTcpSocket* socket, const Step& step) {
    switch (step.kind) {
    case Step::Kind::Stall:
        return;
    case Step::Kind::Answer:
        m_connections[socket].closedHere = true;
        socket->write(step.bytes);
        socket->disconnectFromHost();
        return;
    case Step::Kind::Reset:
        m_connections[socket].closedHere = true;
        socket->write(step.bytes);
        socket->flush();
        resetWhenSent(socket);
        return;
    }
}

// Calls itself again through a single-shot connection until nothing is pending, because abort()
// discards unsent bytes. With 300 bytes pending and 200 written, it waits once more for the last
// 100 and then resets.
void ScriptedHttpServer::resetWhenSent(QTcpSocket* socket) {
    if (pendingBytes(socket) > 0) {
        const auto retry = [this, socket] { resetWhenSent(socket); };
        if (auto* ssl = qobject_cast<QSslSocket*>(socket))
            connect(ssl, &QSslSocket::encryptedBytesWritten, ssl, retry, Qt::SingleShotConnection);
        else
            connect(socket, &QTcpSocket::bytesWritten, socket, retry, Qt::SingleShotConnection);
        return;
    }
    // A zero linger time makes the close send RST instead of FIN.
    const linger reset{1, 0};
    ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset,
                 sizeof reset);
    socket->abort();
    socket->deleteLater();
}

QUrl closedLoopbackUrl(const QString& path) {
    quint16 port = 0;
    {
        // The inner scope ends the listening before the URL is returned; the port must be read
        // while the server still listens.
        ScriptedHttpServer closed;
        port = closed.serverPort();
    }
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path));
}
