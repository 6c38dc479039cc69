#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QTcpServer>
#include <QUrl>

#include <QHash>

#include <optional>
#include <utility>

class QTcpSocket;

// A scripted HTTP/1.1 server on 127.0.0.1 for tests and benchmarks. It listens on a free port
// from construction, plain or over TLS (certificate from TestCertificates), and handles one
// request per connection: it reads the request (head and Content-Length body), records every
// byte, then plays the next step of its script on that connection:
//
//     ScriptedHttpServer server;                     // or ScriptedHttpServer(Transport::Tls)
//     server.addAnswer(ScriptedHttpServer::answer(200, {{"content-type", "text/plain"}}, "hi"));
//     server.addStall();                             // second request: never answered
//     ... client sends to server.url("/path") ...
//     QTRY_COMPARE(server.requests().size(), 2);
//
// Steps are used in order, one per request. A request past the end of the script gets the
// repeated answer when one is set (setRepeatedAnswer), else it is stalled like addStall.
// The server's thread is the thread it was created in; it needs that thread's event loop.
// "http://127.0.0.1:<port><path>" for a port that nothing listens on (just closed again).
QUrl closedLoopbackUrl(const QString& path = QStringLiteral("/"));

class ScriptedHttpServer : public QTcpServer {
    Q_OBJECT
public:
    enum class Transport { Plain, Tls };
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    explicit ScriptedHttpServer(Transport transport = Transport::Plain, QObject* parent = nullptr);
    ~ScriptedHttpServer() override;

    // A raw answer: "HTTP/1.1 <status> <reason>", a content-length line for the body (unless
    // headers name one), the headers as given, an empty line and the body.
    static QByteArray answer(int status, const Headers& headers = {}, const QByteArray& body = {});

    // Writes these bytes as they are, then closes the connection once they are sent.
    void addAnswer(const QByteArray& rawAnswer);
    // Reads the request and never answers; the connection stays open until closeConnections().
    void addStall();
    // Writes these bytes, then resets the connection (TCP RST) once they are sent.
    void addReset(const QByteArray& partialAnswer);
    // The answer for every request past the end of the script.
    void setRepeatedAnswer(const QByteArray& rawAnswer);

    // "http(s)://127.0.0.1:<port><path>".
    QUrl url(const QString& path = QStringLiteral("/")) const;
    // Connections accepted so far.
    int connectionCount() const { return m_connectionCount; }
    // Every byte received on each connection that sent a complete request, in the order the
    // requests completed.
    QList<QByteArray> requests() const { return m_requests; }
    // Over TLS: for each connection, the protocols that the client offered by ALPN in its
    // hello, in its order (empty when it offered none).
    QList<QByteArrayList> offeredProtocols() const { return m_offeredProtocols; }
    // Off: requests() stays empty (benchmarks that send thousands of requests).
    void setRecordsRequests(bool records) { m_recordsRequests = records; }
    // Closes every open connection (a stalled one too) as a server that stops would.
    void closeConnections();
    // Connections that the client closed before the server did.
    int closedByClientCount() const { return m_closedByClientCount; }

Q_SIGNALS:
    // The client closed a connection before the server did.
    void closedByClient();

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    void awaitClientHello(qintptr socketDescriptor);
    void startConnection(qintptr socketDescriptor);

    struct Step {
        enum class Kind { Answer, Stall, Reset } kind;
        QByteArray bytes;
    };

    void readFrom(QTcpSocket* socket);
    void play(QTcpSocket* socket, const Step& step);
    void resetWhenSent(QTcpSocket* socket);

    struct Connection {
        QByteArray received;
        bool answered = false;
        bool closedHere = false;
    };

    Transport m_transport;
    QHash<QTcpSocket*, Connection> m_connections;
    QList<Step> m_script;
    std::optional<QByteArray> m_repeatedAnswer;
    QList<QByteArray> m_requests;
    QList<QByteArrayList> m_offeredProtocols;
    int m_connectionCount = 0;
    int m_closedByClientCount = 0;
    bool m_recordsRequests = true;
};
