#pragma once

#include "countdown_server.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace service {

struct ServiceOptions {
    std::string listenAddress = "127.0.0.1";
    int port = 8080;                    // 0 picks a free port
    std::filesystem::path databasePath; // empty: an in-memory database; or a postgresql:// URI
    std::optional<std::filesystem::path> keyFile;
    std::string publicUrl; // empty: derived from the listen address and port
    int threads = defaultThreads;
    int maxConnections = defaultMaxConnections;
    int maxConnectionsPerAddress = defaultMaxConnectionsPerAddress;
    int requestTimeoutSeconds = defaultRequestTimeoutSeconds;
    bool showHelp = false;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the arguments that follow the program name; throws UsageError on anything it does not know.
ServiceOptions parseServiceOptions(const std::vector<std::string_view>& arguments);

std::string serviceUsageText();

} // namespace service
