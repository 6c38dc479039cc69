#include "config/service_options.h"

#include "config/trusted_addresses.h"
#include "wire/countdown_api.h"

#include <charconv>

namespace service {
namespace {

int parseNumber(std::string_view option, std::string_view text, int lowest, int highest) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < lowest ||
        value > highest) {
        throw UsageError(std::string(option) + " needs a number from " + std::to_string(lowest) +
                         " to " + std::to_string(highest) + ", not \"" + std::string(text) + "\"");
    }
    return value;
}

std::string parsePublicUrl(std::string_view text) {
    if (!text.starts_with("http://") && !text.starts_with("https://")) {
        throw UsageError("--public-url needs an http:// or https:// URL");
    }
    while (text.ends_with('/')) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

} // namespace

ServiceOptions parseServiceOptions(const std::vector<std::string_view>& arguments,
                                   const char* portVariableValue) {
    ServiceOptions options;
    if (portVariableValue && portVariableValue[0] != '\0') {
        options.port = parseNumber(portVariable, portVariableValue, 1, 65535);
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view option = arguments[i];
        if (option == "--help" || option == "-h") {
            options.showHelp = true;
            continue;
        }
        if (option == "--version") {
            options.showVersion = true;
            continue;
        }
        if (option == "--in-memory") {
            options.inMemory = true;
            continue;
        }
        if (option == "--key" || option == "--api-key") {
            throw UsageError("the API key is never taken from the command line, where other users "
                             "can read it: use NORTAVEL_SERVICE_API_KEY or --key-file");
        }
        const bool takesValue =
            option == "--listen" || option == "--port" || option == "--database" ||
            option == "--database-file" || option == "--trusted-proxy" ||
            option == "--database-timeout" || option == "--database-connect-timeout" ||
            option == "--access-log" || option == "--key-file" || option == "--public-url" ||
            option == "--threads" || option == "--max-connections" ||
            option == "--max-connections-per-address" || option == "--request-timeout" ||
            option == "--idle-exit" || option == "--set-user-port";
        if (!takesValue) {
            throw UsageError("unknown option \"" + std::string(option) + "\"");
        }
        if (i + 1 == arguments.size()) {
            throw UsageError(std::string(option) + " needs a value");
        }
        const std::string_view value = arguments[++i];
        if (option == "--listen") {
            options.listenAddress = value;
        } else if (option == "--port") {
            options.port = parseNumber(option, value, 0, 65535);
        } else if (option == "--database") {
            options.databasePath = value;
        } else if (option == "--database-file") {
            options.databaseFile = value;
        } else if (option == "--access-log") {
            if (value.empty()) {
                throw UsageError("--access-log needs off, stderr or a file");
            }
            options.accessLog = value;
        } else if (option == "--database-timeout") {
            options.storeTimeouts.call = std::chrono::seconds(parseNumber(option, value, 1, 600));
        } else if (option == "--database-connect-timeout") {
            options.storeTimeouts.connect =
                std::chrono::seconds(parseNumber(option, value, 1, 600));
        } else if (option == "--trusted-proxy") {
            options.trustedProxies.emplace_back(value);
            try {
                TrustedAddresses check(options.trustedProxies);
            } catch (const std::invalid_argument& error) {
                throw UsageError(std::string("--trusted-proxy: ") + error.what());
            }
        } else if (option == "--key-file") {
            options.keyFile = value;
        } else if (option == "--public-url") {
            options.publicUrl = parsePublicUrl(value);
        } else if (option == "--threads") {
            options.threads = parseNumber(option, value, 1, 1024);
        } else if (option == "--max-connections") {
            options.maxConnections = parseNumber(option, value, 1, 1000000);
        } else if (option == "--max-connections-per-address") {
            options.maxConnectionsPerAddress = parseNumber(option, value, 1, 1000000);
        } else if (option == "--set-user-port") {
            options.userPortToSet = parseNumber(option, value, 1, 65535);
        } else if (option == "--idle-exit") {
            options.idleExitSeconds = parseNumber(option, value, 1, 86400);
        } else {
            options.requestTimeoutSeconds = parseNumber(option, value, 1, 3600);
        }
    }
    if (!options.showHelp && !options.showVersion &&
        (options.listenAddress == "0.0.0.0" || options.listenAddress == "::") &&
        options.publicUrl.empty()) {
        throw UsageError("listening on every address needs --public-url, the address that clients "
                         "reach the pages at");
    }
    if (static_cast<int>(options.inMemory) + static_cast<int>(!options.databasePath.empty()) +
            static_cast<int>(options.databaseFile.has_value()) >
        1) {
        throw UsageError("--in-memory, --database and --database-file exclude each other");
    }
    return options;
}

std::string serviceUsageText() {
    const auto text = [](std::string_view name) { return std::string(name); };
    return R"(Usage: nortavel-service [options]

Serves countdowns over HTTP. POST )" +
           text(wire::createPath) + " with the header " + text(wire::apiKeyHeader) +
           " and the\nform fields " + text(wire::nameField) + ", " + text(wire::dateField) +
           " (yyyy-MM-dd), " + text(wire::timeField) + " (h:mm AM/PM or HH:mm) and " +
           text(wire::messageField) + R"(
creates one and answers with the URL of its page, GET /countdown/ID.

Options:
  --listen ADDRESS    address to listen on (default 127.0.0.1)
  --port PORT         port to listen on; 0 picks a free one (default: )" +
           std::to_string(localDefaultPort) + R"(, or
                      NORTAVEL_SERVICE_PORT when that is set)
  --database FILE     SQLite database file (default:
                      $XDG_DATA_HOME/nortavel/countdowns.db, else
                      ~/.local/share/nortavel/countdowns.db)
  --database postgresql://USER@HOST/DATABASE
                      a PostgreSQL database instead, which several instances can share
                      (a password belongs in ~/.pgpass, PGPASSFILE or a service file, or
                      use --database-file: ps shows the command line to every user)
  --database-file FILE
                      read the --database value from FILE, readable by its owner only
  --database-timeout SECONDS
                      PostgreSQL: each call ends within this, answered or not, and its
                      connection is dropped (default 5)
  --database-connect-timeout SECONDS
                      PostgreSQL: the time a new connection has to open (default 5)
  --in-memory         keep countdowns in memory only: they are lost at exit
  --key-file FILE     read the API key from FILE
  --public-url URL    base of the page URLs in answers (default http://ADDRESS:PORT)
  --threads N         event-loop threads, each serving many connections (default )" +
           std::to_string(defaultThreads) + R"()
  --max-connections N connections served at once; past it the oldest idle one is closed to
                      make room, and without one the new one is answered 503 (default )" +
           std::to_string(defaultMaxConnections) + R"()
  --max-connections-per-address N
                      the same from one client address (default )" +
           std::to_string(defaultMaxConnectionsPerAddress) + R"()
  --trusted-proxy ADDRESS
                      a proxy in front of the service, whose address all its clients share:
                      no per-address limit applies to it (repeat for several; default: every
                      loopback address, which all local clients share)
  --access-log off|stderr|FILE
                      where the line per request goes: nowhere, standard error (the default),
                      or appended to FILE; written in batches, off the requests' path
  --request-timeout SECONDS
                      time a request has to arrive whole, from the connection opening or the
                      previous answer; silent connections close after it too (default )" +
           std::to_string(defaultRequestTimeoutSeconds) + R"()
  --idle-exit SECONDS exit with status 0 once no connection has been open for this long
  --set-user-port PORT
                      choose another port for the user's socket unit and for Nortavel: writes
                      a drop-in for nortavel-service.socket and NORTAVEL_SERVICE_PORT in
                      $XDG_CONFIG_HOME/environment.d/nortavel.conf, then ends
  -h, --help          show this text
      --version       show the version

The API key comes from --key-file FILE, else from the environment variable
NORTAVEL_SERVICE_API_KEY, else from $XDG_CONFIG_HOME/nortavel/service.key (else
~/.config/nortavel/service.key), which is made with a fresh random key the first time. It is
never taken from the command line, where other users can read it, and never printed. Folders
the service makes are private to its user (mode 0700), and so are the files it creates.

Started by systemd socket activation (LISTEN_FDS), it serves the socket it is handed; --listen
and --port then do not apply.

GET )" + text(wire::healthPath) +
           R"( answers {"service":")" + text(wire::serviceTag) +
           R"(","version":"VERSION"}, so that a program
that finds the port taken can tell whether this service holds it.

Time zones: a countdown's date and time are a wall-clock moment with no zone attached. The
service decides whether that moment is in the past in its own time zone (TZ); a page counts
down to the same wall-clock moment in the time zone of whoever views it.

The service prints "Listening on URL" once it accepts connections, and stops cleanly on
SIGINT or SIGTERM. When the port is taken by another program it says so and stops. It writes
one line per request (see --access-log): method, path, status and duration, a countdown's page
named by a short hash of its id.
)";
}

} // namespace service
