/*
 * Splits a database URI into one set of libpq settings per listed host, so that each can be tried
 * with a deadline of its own. A probe connection has libpq resolve the settings; the host,
 * hostaddr and port lists among them are then cut at their commas and matched by position. Each
 * host gets a copy of all the settings with its own item of those lists, while lists that do not
 * match stay whole in a single entry.
 */
#include "store/postgres_hosts.h"

#include "store/store_fault.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

namespace service {
namespace {

// Empty items are kept, since the lists are matched by position: "a,,b" gives three items, and ""
// gives one empty item.
std::vector<std::string> splitList(const std::string& list) {
    std::vector<std::string> items;
    for (std::size_t start = 0;;) {
        const std::size_t comma = list.find(',', start);
        items.push_back(list.substr(start, comma - start));
        if (comma == std::string::npos) {
            return items;
        }
        start = comma + 1;
    }
}

struct ConninfoDeleter {
    void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

} // namespace

std::vector<PostgresHost> postgresHostsOf(const std::string& uri,
                                          std::chrono::milliseconds deadline) {
    // libpq applies the environment and a service file when it starts to connect; the settings
    // it then holds are the ones every host is tried with.
    PGconn* probe = PQconnectStart(uri.c_str());
    if (!probe) {
        throw StoreError(StoreFault::broken, "PostgreSQL: out of memory");
    }
    // PQconninfo returns a copy of its own, so the probe can be finished before the null check and
    // neither path leaks it.
    const std::unique_ptr<PQconninfoOption, ConninfoDeleter> options(PQconninfo(probe));
    PQfinish(probe);
    if (!options) {
        throw StoreError(StoreFault::broken, "PostgreSQL: out of memory");
    }
    PostgresHost all;
    all.deadline = deadline;
    std::map<std::string, std::string> settings;
    for (const PQconninfoOption* option = options.get(); option->keyword; ++option) {
        if (option->val) {
            all.keywords.emplace_back(option->keyword);
            all.values.emplace_back(option->val);
            settings.emplace(option->keyword, option->val);
        }
    }
    // As libpq reads connect_timeout: above 0, and at least 2 s.
    if (const auto timeout = settings.find("connect_timeout"); timeout != settings.end()) {
        // 0, a negative number or text that atoi reads as 0 keeps the caller's deadline; 1 becomes
        // 2 s, and 10 stays 10 s.
        if (const int seconds = std::atoi(timeout->second.c_str()); seconds > 0) {
            all.deadline = std::chrono::seconds(std::max(2, seconds));
        }
    }
    const auto list = [&settings](const char* keyword) {
        const auto found = settings.find(keyword);
        return found == settings.end() ? std::vector<std::string>() : splitList(found->second);
    };
    const std::vector<std::string> names = list("host");
    const std::vector<std::string> addresses = list("hostaddr");
    const std::vector<std::string> ports = list("port");
    const std::size_t count = std::max(names.size(), addresses.size());
    // An absent list fits, and a single port serves all the hosts; names and addresses need one
    // item per host.
    const auto fits = [count](const std::vector<std::string>& values, bool single) {
        return values.empty() || values.size() == count || (single && values.size() == 1);
    };
    const auto item = [](const std::vector<std::string>& values, std::size_t i) {
        return values.size() == 1 ? values.front() : i < values.size() ? values[i] : "";
    };
    // The address stands in where the name is empty, as for the second host of "a,,b".
    const auto nameOf = [&](std::size_t i) {
        const std::string name = item(names, i).empty() ? item(addresses, i) : item(names, i);
        const std::string port = item(ports, i);
        return "host " + (name.empty() ? std::string("(default)") : name) +
               (port.empty() ? "" : " port " + port);
    };
    // A list libpq itself refuses goes to it as it is, so that it says why.
    if (count <= 1 || !fits(names, false) || !fits(addresses, false) || !fits(ports, true)) {
        all.name = count == 1 && fits(ports, true) ? nameOf(0) : "the database";
        return {all};
    }
    std::vector<PostgresHost> hosts;
    for (std::size_t i = 0; i < count; ++i) {
        // With host "a,b" and port "5432", the entries are a with 5432 and b with 5432. Only
        // values are replaced, so keywords and values stay paired by index.
        PostgresHost host = all;
        host.name = nameOf(i);
        for (std::size_t k = 0; k < host.keywords.size(); ++k) {
            const std::string& keyword = host.keywords[k];
            if (keyword == "host" || keyword == "hostaddr" || keyword == "port") {
                host.values[k] = item(keyword == "host"       ? names
                                      : keyword == "hostaddr" ? addresses
                                                              : ports,
                                      i);
            }
        }
        hosts.push_back(std::move(host));
    }
    return hosts;
}

} // namespace service
