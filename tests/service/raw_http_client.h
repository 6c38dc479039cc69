#pragma once

#include <QByteArray>
#include <QList>

#include <chrono>

// A TCP client to 127.0.0.1 that writes exactly the bytes it is given, however slowly or oddly,
// and reads the server's HTTP/1.1 answers: the tool for playing hostile clients.
class RawHttpClient {
public:
    struct Answer {
        int status = 0;
        QList<QByteArray> headers; // "Name: value" lines
        QByteArray body;

        QByteArray header(const QByteArray& name) const;
    };

    explicit RawHttpClient(int port);
    ~RawHttpClient();
    RawHttpClient(const RawHttpClient&) = delete;
    RawHttpClient& operator=(const RawHttpClient&) = delete;

    bool isConnected() const { return m_socket >= 0; }
    // Why the connection could not be made (ECONNREFUSED, ...); 0 once connected.
    int connectError() const { return m_connectError; }
    // False once the server has closed the connection.
    bool send(const QByteArray& bytes);
    // The next `count` answers, in the order they came; fewer if the connection ends or the time
    // runs out first.
    QList<Answer> readAnswers(int count, std::chrono::milliseconds timeout);
    // Waits for the server to close the connection; false if it is still open after `timeout`.
    bool waitForClose(std::chrono::milliseconds timeout);
    // Bytes received that are not (yet) a whole answer.
    qsizetype unreadBytes() const { return m_received.size(); }

private:
    // Reads what has arrived within `timeout`; false at the end of the stream.
    bool readSome(std::chrono::milliseconds timeout);

    int m_socket = -1;
    int m_connectError = 0;
    QByteArray m_received;
    bool m_closed = false;
};

// A request that creates a countdown named `name` (form-encoded, its moment far ahead) with the
// key, as the app sends it.
QByteArray countdownPost(const QByteArray& name, const QByteArray& key);

// Whether the server has read every byte its clients sent to it on the port: the receive queues
// of its connections (the kernel's socket table) are empty. Until then, a request begun may
// still look like an idle connection to it, or wait to be taken.
bool serverReadEverything(int port);
