#pragma once

#include "config/server_settings.h"
#include "store/countdown_store.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace service {

// The local default's fixed port, so that its links stay valid across restarts; the build sets
// it, for the app and the systemd socket unit too.
inline constexpr int localDefaultPort = NORTAVEL_DEFAULT_SERVICE_PORT;
// Overrides localDefaultPort; --port overrides both.
inline constexpr const char* portVariable = "NORTAVEL_SERVICE_PORT";

struct ServiceOptions {
    std::string listenAddress = "127.0.0.1";
    int port = localDefaultPort; // 0 picks a free port
    std::filesystem::path
        databasePath; // empty: the default database file (DefaultPaths); or a postgresql:// URI
    bool inMemory = false; // countdowns in memory only, lost at exit
    // A file that holds the database location, so that a password in it stays off the command line.
    std::optional<std::filesystem::path> databaseFile;
    std::optional<std::filesystem::path> keyFile;
    std::string publicUrl; // empty: derived from the listen address and port
    int threads = defaultThreads;
    int maxConnections = defaultMaxConnections;
    int maxConnectionsPerAddress = defaultMaxConnectionsPerAddress;
    std::vector<std::string> trustedProxies; // empty: loopback
    int requestTimeoutSeconds = defaultRequestTimeoutSeconds;
    StoreTimeouts storeTimeouts;
    std::string accessLog = "stderr"; // "off", "stderr" or a file to append to
    int idleExitSeconds = 0;          // 0: never
    int userPortToSet = 0; // --set-user-port: write this port into the user's settings, then end
    bool showHelp = false;
    bool showVersion = false;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the arguments that follow the program name, with the value of portVariable (null when
// unset) as the default port; throws UsageError on anything it does not know.
ServiceOptions parseServiceOptions(const std::vector<std::string_view>& arguments,
                                   const char* portVariableValue = nullptr);

std::string serviceUsageText();

} // namespace service
