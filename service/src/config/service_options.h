#pragma once

#include "config/server_settings.h"
#include "store/countdown_expiry.h"
#include "store/countdown_store.h"

#include <filesystem>
#include <functional>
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
// Every other option's variable is this and the option's name in capitals, "-" as "_".
inline constexpr std::string_view optionVariablePrefix = "NORTAVEL_SERVICE_";

struct ServiceOptions {
    std::string listenAddress = "127.0.0.1";
    int port = localDefaultPort; // 0 picks a free port
    std::filesystem::path
        databasePath; // empty: the default database file (DefaultPaths); or a postgresql:// URI
    std::string databaseGivenBy; // "--database" or its variable, for a warning about a password
    bool inMemory = false;       // countdowns in memory only, lost at exit
    // A file that holds the database location, so that a password in it stays off the command line.
    std::optional<std::filesystem::path> databaseFile;
    std::optional<std::filesystem::path> keyFile;
    // Handed on to the server as they are; its key and access-log sink are filled in at start.
    ServerSettings server;
    bool threadsGiven = false; // --threads: else the store's kind may raise the default
    StoreTimeouts storeTimeouts;
    // --keep-days and --keep-removed-days, which the server's keepRemoved follows.
    ExpirySettings expiry;
    std::string accessLog = "stderr"; // "off", "stderr" or a file to append to
    // --metrics-listen: where GET /metrics is served; off while the port is negative.
    std::string metricsAddress;
    int metricsPort = -1;
    int userPortToSet = 0; // --set-user-port: write this port into the user's settings, then end
    bool showHelp = false;
    bool showVersion = false;
};

// One row of the option table, which both the parser and --help read.
struct ServiceOption {
    std::vector<std::string_view> names; // "-h", "--help"
    std::string_view valueName{};        // "PORT"; empty for a flag
    std::string help;
    // Stores the value (empty for a flag); throws ValueRefusal when the value will not do.
    void (*apply)(ServiceOptions& options, std::string_view value);
    // May be given more than once; its variable takes the values separated by spaces or commas.
    bool repeatable = false;
    // Read from its variable too. Not so for what the service is told to do instead of serving
    // (--help, --version, --set-user-port), nor for --port, whose variable follows the app's rule.
    bool fromEnvironment = true;
};

// The variable that sets the option: NORTAVEL_SERVICE_MAX_CONNECTIONS for --max-connections.
std::string optionVariable(const ServiceOption& option);

// The options in the order --help lists them.
const std::vector<ServiceOption>& serviceOptionTable();

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a row's apply refuses, said after the option's name: " needs …" or ": …".
class ValueRefusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A whole decimal number from `lowest` to `highest`; throws ValueRefusal for anything else.
int optionNumber(std::string_view text, int lowest, int highest);

// A variable's value, or null when it is not set.
using Environment = std::function<const char*(const std::string& name)>;

// Reads the options from the environment, then from the arguments that follow the program name,
// which win: an option on the command line replaces its variable's value, or values. Throws
// UsageError on anything it does not know.
ServiceOptions parseServiceOptions(const std::vector<std::string_view>& arguments,
                                   const Environment& environment = {});

std::string serviceUsageText();

// The event loops to run on the database at `location`: --threads, else the default for the
// store's kind.
int chosenThreads(const ServiceOptions& options, std::string_view location);

} // namespace service
