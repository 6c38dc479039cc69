#pragma once

#include "http/listening_socket.h"

#include <string>

struct MHD_Daemon;

namespace service {

// GET /metrics in Prometheus's text format, on a listener of its own, apart from the public one,
// served by one thread of its own until it goes.
class MetricsListener {
public:
    // Throws std::runtime_error naming the cause when it cannot listen.
    MetricsListener(const std::string& address, int port);
    ~MetricsListener();
    MetricsListener(const MetricsListener&) = delete;
    MetricsListener& operator=(const MetricsListener&) = delete;

    const ListeningSocket& socket() const { return socket_; }

private:
    ListeningSocket socket_;
    MHD_Daemon* daemon_ = nullptr;
};

} // namespace service
