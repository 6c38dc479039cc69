// Measures for bench/service how long a new client waits for GET /healthz while many idle
// connections are open. In each round it probes without them, opens them (silent, as idle
// keep-alive clients are), probes again and closes them, so the two sides alternate. Prints the
// probe times (median, p99, max) and the delay the idle connections add.
// Usage: nortavel-idle-probe PORT [IDLE_CONNECTIONS] [ROUNDS] [PROBES_PER_ROUND]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int connectTo(int port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket);
        return -1;
    }
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return socket;
}

// Milliseconds from connecting to the whole status line of the answer; -1 on failure.
double probe(int port) {
    const auto start = Clock::now();
    const int socket = connectTo(port);
    if (socket < 0) {
        return -1;
    }
    const std::string request =
        "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::string answer;
    bool ok = ::send(socket, request.data(), request.size(), MSG_NOSIGNAL) ==
              static_cast<ssize_t>(request.size());
    while (ok && answer.find("\r\n") == std::string::npos) {
        pollfd waiting{socket, POLLIN, 0};
        char buffer[4096];
        ssize_t count = 0;
        ok = ::poll(&waiting, 1, 30000) == 1 &&
             (count = ::recv(socket, buffer, sizeof buffer, 0)) > 0;
        if (ok) {
            answer.append(buffer, static_cast<std::size_t>(count));
        }
    }
    ::close(socket);
    if (!ok || answer.rfind("HTTP/1.1 200", 0) != 0) {
        return -1;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "Usage: nortavel-idle-probe PORT [IDLE_CONNECTIONS] [ROUNDS] [PROBES]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int idleCount = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    const int probes = argc > 4 ? std::atoi(argv[4]) : 20;

    std::vector<double> without;
    std::vector<double> with;
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < probes; ++i) {
            const double ms = probe(port);
            ms < 0 ? ++failures : (without.push_back(ms), 0);
        }
        std::vector<int> idle;
        for (int i = 0; i < idleCount; ++i) {
            const int socket = connectTo(port);
            socket < 0 ? ++failures : (idle.push_back(socket), 0);
        }
        for (int i = 0; i < probes; ++i) {
            const double ms = probe(port);
            ms < 0 ? ++failures : (with.push_back(ms), 0);
        }
        for (const int socket : idle) {
            ::close(socket);
        }
        usleep(200000); // let the server notice the closed ones before the next round
    }
    if (without.empty() || with.empty()) {
        std::printf("idle probe: every probe failed\n");
        return 1;
    }
    std::sort(with.begin(), with.end());
    std::printf("new client, no idle connections     median %.2f ms  max %.2f ms\n",
                median(without), *std::max_element(without.begin(), without.end()));
    std::printf("new client, %d idle connections  median %.2f ms  p99 %.2f ms  max %.2f ms\n",
                idleCount, median(with), with[with.size() * 99 / 100], with.back());
    std::printf("delay from the idle connections     %.2f ms (median)\n",
                median(with) - median(without));
    std::printf("failed probes or connections        %d\n", failures);
    return failures == 0 ? 0 : 1;
}
