#include "http/metrics_listener.h"

#include "core/service_metrics.h"
#include "http/answer.h"

#include <microhttpd.h>

#include <stdexcept>
#include <string_view>

namespace service {
namespace {

MHD_Result answerScrape(void*, MHD_Connection* connection, const char* url, const char* method,
                        const char*, const char*, std::size_t* uploadSize, void** requestContext) {
    // The first call has only the headers; the answer goes out once any body is read past.
    if (!*requestContext) {
        *requestContext = connection;
        return MHD_YES;
    }
    if (*uploadSize > 0) {
        *uploadSize = 0;
        return MHD_YES;
    }
    const std::string_view path(url);
    const std::string_view verb(method);
    Answer answer =
        path != "/metrics" ? Answer{404, "Not found\n", textType, {}, false}
        : verb != "GET" && verb != "HEAD"
            ? Answer{405, "Method not allowed\n", textType, {{"Allow", "GET, HEAD"}}, false}
            : Answer{200,
                     ServiceMetrics::instance().prometheusText(),
                     "text/plain; version=0.0.4; charset=utf-8",
                     {},
                     false};
    return sendAnswer(connection, answer, {}) ? MHD_YES : MHD_NO;
}

} // namespace

MetricsListener::MetricsListener(const std::string& address, int port)
    : socket_(ListeningSocket::bind(address, port, "--metrics-listen")) {
    // With an inter-thread channel, quiescing hands the listening socket back to us to close.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC;
    if (socket_.ipv6()) {
        flags |= MHD_USE_IPv6;
    }
    daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &answerScrape, nullptr,
                               MHD_OPTION_LISTEN_SOCKET, socket_.descriptor(),
                               MHD_OPTION_CONNECTION_TIMEOUT, 10u, MHD_OPTION_CONNECTION_LIMIT, 64u,
                               MHD_OPTION_END);
    if (!daemon_) {
        throw std::runtime_error("cannot start the metrics listener");
    }
}

MetricsListener::~MetricsListener() {
    // Quiesced, the engine leaves the listening socket for ours to close; else it closes it.
    if (MHD_quiesce_daemon(daemon_) == MHD_INVALID_SOCKET) {
        socket_.release();
    }
    MHD_stop_daemon(daemon_);
}

} // namespace service
