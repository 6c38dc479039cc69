// The countdown service's answer, as fast as a server can give it: bench/submission runs this as
// a process of its own, so that its work is outside the process being measured. One connection
// at a time on 127.0.0.1: read one request (headers and content-length body), answer 200 with
// a countdown URL, close. Built on the C++ library, POSIX sockets and OpenSSL only.
//
// Usage: nortavel-submission-server [CERT_PEM KEY_PEM]   (with them, every connection is TLS)
// Prints "port N" once it listens, and serves until it is killed.

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const std::string answer = "HTTP/1.1 200 OK\r\n"
                           "Content-Type: text/plain; charset=utf-8\r\n"
                           "Content-Length: 32\r\n"
                           "\r\n"
                           "https://example.test/countdown/1";

// A plain socket or a TLS session over it.
class Connection {
public:
    Connection(int socket, SSL_CTX* tls)
        : m_socket(socket) {
        if (tls) {
            m_ssl = SSL_new(tls);
            SSL_set_fd(m_ssl, socket);
            m_ok = SSL_accept(m_ssl) == 1;
        }
    }
    ~Connection() {
        if (m_ssl) {
            if (m_ok)
                SSL_shutdown(m_ssl);
            SSL_free(m_ssl);
        }
        close(m_socket);
    }
    bool ok() const { return m_ok; }
    long read(char* data, size_t size) {
        return m_ssl ? SSL_read(m_ssl, data, static_cast<int>(size)) : ::read(m_socket, data, size);
    }
    bool write(const std::string& data) {
        return m_ssl ? SSL_write(m_ssl, data.data(), static_cast<int>(data.size())) > 0
                     : ::write(m_socket, data.data(), data.size()) ==
                           static_cast<ssize_t>(data.size());
    }

private:
    int m_socket;
    SSL* m_ssl = nullptr;
    bool m_ok = true;
};

size_t contentLength(const std::string& head) {
    std::string lower = head;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::strtoul(lower.c_str() + at + 17, nullptr, 10);
}

void serve(Connection& connection) {
    std::string request;
    char buffer[16384];
    size_t headEnd = std::string::npos;
    while (headEnd == std::string::npos || request.size() < headEnd + contentLength(request)) {
        const long got = connection.read(buffer, sizeof buffer);
        if (got <= 0)
            return;
        request.append(buffer, static_cast<size_t>(got));
        if (headEnd == std::string::npos &&
            (headEnd = request.find("\r\n\r\n")) != std::string::npos)
            headEnd += 4;
    }
    connection.write(answer);
}

SSL_CTX* tlsContext(const char* certificate, const char* key) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_use_certificate_chain_file(context, certificate) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, key, SSL_FILETYPE_PEM) != 1) {
        ERR_print_errors_fp(stderr);
        std::exit(1);
    }
    return context;
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* tls = argc == 3 ? tlsContext(argv[1], argv[2]) : nullptr;

    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 64) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("nortavel-submission-server");
        return 1;
    }
    std::printf("port %d\n", ntohs(address.sin_port));
    std::fflush(stdout);

    for (;;) {
        const int socket = accept(listener, nullptr, nullptr);
        if (socket < 0)
            continue;
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        Connection connection(socket, tls);
        if (connection.ok())
            serve(connection);
    }
}
