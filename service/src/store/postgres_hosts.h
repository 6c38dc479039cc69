#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace service {

// One host of the database's list, with every other setting as the URI, the environment and a
// service file make it, and the time it has to answer.
struct PostgresHost {
    std::vector<std::string> keywords;
    std::vector<std::string> values;
    std::string name; // for messages: host (or address) and port, never anything else
    std::chrono::milliseconds deadline;
};

// The hosts, and the one that answered last, which every connection tries first: a host that
// has vanished costs its deadline once, not at every reconnect.
struct PostgresHosts {
    explicit PostgresHosts(std::vector<PostgresHost> list)
        : list(std::move(list)) {}

    const std::vector<PostgresHost> list;
    std::atomic<std::size_t> answered = 0;
};

// The hosts that `uri` names, as libpq reads it (with the environment and a service file), each
// with the URI's connect_timeout, else `deadline`. Throws StoreError when out of memory.
std::vector<PostgresHost> postgresHostsOf(const std::string& uri,
                                          std::chrono::milliseconds deadline);

} // namespace service
