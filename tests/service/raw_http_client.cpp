/*
 * Plays an HTTP/1.1 client over one loopback socket. The constructor connects or leaves m_socket
 * at -1, and then send and readSome return false at once. Bytes arrive through readSome, which
 * gathers them in m_received; readAnswers cuts whole answers off its front, so a partial answer,
 * or one beyond the count asked for, stays there for the next call. Once m_closed is set it stays
 * set, and no more is read.
 */
#include "raw_http_client.h"

#include "socket_table.h"

#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {
using Clock = std::chrono::steady_clock;
}

QByteArray RawHttpClient::Answer::header(const QByteArray& name) const {
    for (const QByteArray& line : headers) {
        const qsizetype colon = line.indexOf(':');
        // A line without a colon (-1) or with an empty name (0) never matches.
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

RawHttpClient::RawHttpClient(int port) {
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_socket >= 0 &&
        ::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Taken before close, which may overwrite errno.
        m_connectError = errno;
        ::close(m_socket);
        m_socket = -1;
    }
    // Without Nagle's algorithm, small pieces go out as they are sent, rather than waiting for
    // earlier ones to be acknowledged.
    const int on = 1;
    if (m_socket >= 0)
        ::setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

RawHttpClient::~RawHttpClient() {
    if (m_socket >= 0)
        ::close(m_socket);
}

bool RawHttpClient::send(const QByteArray& bytes) {
    qsizetype sent = 0;
    while (m_socket >= 0 && sent < bytes.size()) {
        // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
        // to a closed connection into an error, where SIGPIPE would end the process.
        const ssize_t count = ::send(m_socket, bytes.constData() + sent,
                                     static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (count <= 0)
            return false;
        sent += count;
    }
    return m_socket >= 0;
}

bool RawHttpClient::readSome(std::chrono::milliseconds timeout) {
    if (m_socket < 0 || m_closed)
        return false;
    pollfd waiting{m_socket, POLLIN, 0};
    // Silence until the timeout is not the end of the stream, so it returns true; callers keep
    // their own deadline.
    if (::poll(&waiting, 1, static_cast<int>(timeout.count())) <= 0)
        return true;
    char buffer[16384];
    const ssize_t count = ::recv(m_socket, buffer, sizeof buffer, 0);
    if (count <= 0) {
        m_closed = true;
        return false;
    }
    m_received.append(buffer, count);
    return true;
}

QList<RawHttpClient::Answer> RawHttpClient::readAnswers(int count,
                                                        std::chrono::milliseconds timeout) {
    QList<Answer> answers;
    const auto end = Clock::now() + timeout;
    while (answers.size() < count) {
        const qsizetype headEnd = m_received.indexOf("\r\n\r\n");
        if (headEnd >= 0) {
            QList<QByteArray> lines = m_received.left(headEnd).split('\n');
            for (QByteArray& line : lines)
                line = line.trimmed();
            Answer answer;
            // "HTTP/1.1 200 OK" gives 200; a line without a second word gives 0.
            answer.status = lines.takeFirst().split(' ').value(1).toInt();
            answer.headers = lines;
            // Without the header this is 0: the answer has no body, and what follows the head
            // counts as the next answer.
            const qsizetype length = answer.header("Content-Length").toLongLong();
            // With the head ending at 40 and a length of 5, 49 bytes are needed; they are removed
            // together, so the next answer starts at index 0.
            if (m_received.size() >= headEnd + 4 + length) {
                answer.body = m_received.mid(headEnd + 4, length);
                m_received.remove(0, headEnd + 4 + length);
                answers.append(answer);
                continue;
            }
        }
        // Worked out anew for each read, so an answer trickling in cannot stretch the whole wait
        // beyond the timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0 || !readSome(left))
            break;
    }
    return answers;
}

bool RawHttpClient::waitForClose(std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (!m_closed) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0)
            return false;
        readSome(left);
    }
    return true;
}

QByteArray countdownPost(const QByteArray& name, const QByteArray& key) {
    const QByteArray body =
        "name_form=" + name + "&date_form=2999-01-01&time_form=10%3A00&message_form=m";
    return "POST /wizard/clockgen-CF_GPT.php HTTP/1.1\r\nHost: 127.0.0.1\r\nApi-Key: " + key +
           "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

bool serverReadEverything(int port) {
    return connectionsWithUnreadBytes(port) == 0;
}
