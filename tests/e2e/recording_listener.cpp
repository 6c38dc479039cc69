// A server that holds a port in the tests of the local default, as another user's program would:
// it answers every request with the countdown service's health JSON and writes every byte it
// receives to standard output. Says "LISTENING" on standard error once it accepts connections;
// runs until it is killed.
// Usage: recording-listener ADDRESS PORT   (ADDRESS "::" listens on IPv6 and IPv4 alike)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr char answer[] = "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\n"
                          "content-length: 48\r\nconnection: close\r\n\r\n"
                          R"({"service":"nortavel-service","version":"0.1.0"})";

int listenOn(const std::string& address, int port) {
    const bool ipv6 = address.find(':') != std::string::npos;
    const int socket = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    const int on = 1, off = 0;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (ipv6) {
        ::setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off); // dual-stack
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr);
        length = sizeof *in6;
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, address.c_str(), &in4->sin_addr);
        length = sizeof *in4;
    }
    if (::bind(socket, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::listen(socket, 16) != 0) {
        std::perror("recording-listener");
        std::exit(1);
    }
    return socket;
}

// Whether `received` holds a whole request: its head, and as many bytes after it as its
// content-length names.
bool wholeRequest(const std::string& received) {
    const std::size_t headEnd = received.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return false;
    std::string head = received.substr(0, headEnd);
    for (char& c : head)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t field = head.find("\r\ncontent-length:");
    const std::size_t bodyLength =
        field == std::string::npos
            ? 0
            : std::strtoul(head.c_str() + field + std::strlen("\r\ncontent-length:"), nullptr, 10);
    return received.size() >= headEnd + 4 + bodyLength;
}

// Records what the client sends, up to the end of its request or of the connection, then
// answers. A client that stops sending midway is answered all the same after a while.
void serve(int connection) {
    constexpr int stalledClientMs = 10000;
    std::string received;
    char buffer[4096];
    pollfd waiting{connection, POLLIN, 0};
    while (!wholeRequest(received) && ::poll(&waiting, 1, stalledClientMs) > 0) {
        const ssize_t length = ::read(connection, buffer, sizeof buffer);
        if (length <= 0)
            break;
        received.append(buffer, static_cast<size_t>(length));
        std::fwrite(buffer, 1, static_cast<size_t>(length), stdout);
        std::fflush(stdout);
    }
    [[maybe_unused]] const ssize_t written = ::write(connection, answer, sizeof answer - 1);
    ::close(connection);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: recording-listener ADDRESS PORT\n");
        return 2;
    }
    const int socket = listenOn(argv[1], std::atoi(argv[2]));
    std::fprintf(stderr, "LISTENING\n");
    for (;;) {
        const int connection = ::accept(socket, nullptr, nullptr);
        if (connection >= 0)
            serve(connection);
    }
}
