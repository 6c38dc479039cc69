// The ceiling for bench/service: a trivial server on libmicrohttpd with the engine settings of
// nortavel-service, answering every GET with a fixed body of a countdown page's size and every
// POST, once its body is read, with a fixed URL. Prints "Listening on URL (port N)" like the
// service and serves until SIGINT or SIGTERM.
// Usage: nortavel-ceiling-server THREADS PAGE_BYTES MAX_CONNECTIONS MAX_PER_ADDRESS TIMEOUT_S
#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string page;
const std::string createdUrl = "http://127.0.0.1:1/countdown/0123456789abcdef0123456789abcdef";

MHD_Result handle(void*, MHD_Connection* connection, const char*, const char* method, const char*,
                  const char*, std::size_t* uploadSize, void** requestContext) {
    static int seen;
    if (!*requestContext) {
        *requestContext = &seen; // answer once the whole request is in, as the service does
        return MHD_YES;
    }
    if (*uploadSize > 0) {
        *uploadSize = 0;
        return MHD_YES;
    }
    const std::string& body = std::string(method) == "POST" ? createdUrl : page;
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(response, "Content-Type", "text/plain; charset=utf-8");
    const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return queued;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "Usage: nortavel-ceiling-server THREADS PAGE_BYTES MAX_CONNECTIONS "
                             "MAX_PER_ADDRESS TIMEOUT_S\n");
        return 2;
    }
    page.assign(static_cast<std::size_t>(std::atoi(argv[2])), 'x');
    const auto number = [&argv](int index) {
        return static_cast<unsigned>(std::atoi(argv[index]));
    };

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    MHD_Daemon* daemon = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr, &handle,
        nullptr, MHD_OPTION_THREAD_POOL_SIZE, number(1), MHD_OPTION_CONNECTION_TIMEOUT, number(5),
        MHD_OPTION_CONNECTION_LIMIT, 2 * number(3), MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        2 * number(4), MHD_OPTION_SOCK_ADDR, &loopback, MHD_OPTION_END);
    if (!daemon) {
        std::fprintf(stderr, "nortavel-ceiling-server: cannot start\n");
        return 1;
    }
    const int port = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT)->port;
    std::printf("Listening on http://127.0.0.1:%d (port %d)\n", port, port);
    std::fflush(stdout);
    int signal = 0;
    sigwait(&signals, &signal);
    MHD_stop_daemon(daemon);
    return 0;
}
