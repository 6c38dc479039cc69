/*
 * Holds one table entry for each option of the service: its names, its help and a function that
 * writes its value into ServiceOptions. A value arrives as text and is checked while it is
 * applied, by optionNumber, by a helper here or in the entry itself. A bad one ends in a
 * ValueRefusal, and those thrown here begin with a space or colon, so that the text can follow the
 * option's name directly. Most entries set their field without looking at other options, so the
 * order in which they are given does not matter to them.
 */
#include "config/service_options.h"

#include "config/trusted_addresses.h"

#include <chrono>
#include <stdexcept>

// The options' table: each option's names, its help and what its value sets.
namespace service {
namespace {

// Begins at 1, so a time limit cannot be set to 0; `highest` is the longest time the option
// allows.
std::chrono::seconds seconds(std::string_view text, int highest) {
    return std::chrono::seconds(optionNumber(text, 1, highest));
}

// Trailing slashes are dropped, all of them, because ServerSettings keeps the base without one and
// page paths begin with their own: a URL ending in "/x//" is kept as ending in "/x".
std::string publicUrl(std::string_view text) {
    if (!text.starts_with("http://") && !text.starts_with("https://")) {
        throw ValueRefusal(" needs an http:// or https:// URL");
    }
    while (text.ends_with('/')) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

// The word "local" is taken before any lookup by name. The zone is settled while the options are
// read, so an unknown one is refused then and not when the first countdown is made.
TimeZone timeZone(std::string_view text) {
    if (text == "local") {
        if (auto zone = TimeZone::local()) {
            return *zone;
        }
        throw ValueRefusal(": this machine's time zone is not known (set TZ or /etc/localtime, "
                           "or name the zone)");
    }
    if (auto zone = TimeZone::named(text)) {
        return *zone;
    }
    throw ValueRefusal(" needs an IANA time zone name such as Europe/Lisbon, or local, not \"" +
                       std::string(text) + "\"");
}

// Builds a TrustedAddresses from the whole list only to see whether its constructor throws, and
// then drops it; the text itself is what is kept. The address is added before the check, so a
// refused one is still in `proxies` when the exception leaves.
void addTrustedProxy(std::vector<std::string>& proxies, std::string_view text) {
    proxies.emplace_back(text);
    try {
        TrustedAddresses check(proxies);
    } catch (const std::invalid_argument& error) {
        throw ValueRefusal(std::string(": ") + error.what());
    }
}

} // namespace

// The table is built on the first call and shared by later ones; the language makes that safe
// between threads. Numbers in the help, such as defaultThreads(), are therefore those of the first
// call. An entry's fields must be written in the order in which ServiceOption declares them, or it
// does not compile. An option that takes no value has no valueName, and its function ignores the
// second argument.
const std::vector<ServiceOption>& serviceOptionTable() {
    using Options = ServiceOptions;
    using Value = std::string_view;
    static const std::vector<ServiceOption> table = {
        {.names = {"--listen"},
         .valueName = "ADDRESS",
         .help = "address to listen on (default 127.0.0.1)",
         .apply = [](Options& options, Value value) { options.listenAddress = value; }},
        {.names = {"--port"},
         .valueName = "PORT",
         .help = "port to listen on; 0 picks a free one (default: " +
                 std::to_string(localDefaultPort) + ", or " + portVariable + " when that is set)",
         .apply = [](Options& options,
                     Value value) { options.port = optionNumber(value, 0, 65535); },
         .fromEnvironment = false},
        {.names = {"--database"},
         .valueName = "FILE|postgresql://USER@HOST/DATABASE",
         .help = "SQLite database file (default: $XDG_DATA_HOME/nortavel/countdowns.db, else "
                 "~/.local/share/nortavel/countdowns.db), or a PostgreSQL database instead, "
                 "which several instances can share (a password belongs in ~/.pgpass, "
                 "PGPASSFILE or a service file, or use --database-file: ps shows the command "
                 "line to every user)",
         .apply = [](Options& options, Value value) { options.databasePath = value; }},
        {.names = {"--database-file"},
         .valueName = "FILE",
         .help = "read the --database value from FILE, readable by its owner only",
         .apply = [](Options& options, Value value) { options.databaseFile = value; }},
        {.names = {"--database-timeout"},
         .valueName = "SECONDS",
         .help = "PostgreSQL: each call ends within this, answered or not, and its connection "
                 "is dropped (default 5)",
         .apply = [](Options& options,
                     Value value) { options.storeTimeouts.call = seconds(value, 600); }},
        {.names = {"--database-connect-timeout"},
         .valueName = "SECONDS",
         .help = "PostgreSQL: the time a new connection has to open (default 5)",
         .apply = [](Options& options,
                     Value value) { options.storeTimeouts.connect = seconds(value, 600); }},
        {.names = {"--in-memory"},
         .help = "keep countdowns in memory only: they are lost at exit",
         .apply = [](Options& options, Value) { options.inMemory = true; }},
        {.names = {"--key-file"},
         .valueName = "FILE",
         .help = "read the API key from FILE",
         .apply = [](Options& options, Value value) { options.keyFile = value; }},
        {.names = {"--key-cache-seconds"},
         .valueName = "SECONDS",
         .help = "hold a user's key looked up in the database this long, so that a key revoked "
                 "with `key revoke` is refused by every instance within it (default " +
                 std::to_string(defaultKeyCacheSeconds) + ")",
         .apply =
             [](Options& options, Value value) {
                 // Zero is refused, so a lookup is held for at least a second. The upper end, an
                 // hour, is also the longest that a revoked key can go on being accepted from an
                 // instance's cache.
                 options.server.keyCacheSeconds = optionNumber(value, 1, 3600);
             }},
        {.names = {"--key-rate"},
         .valueName = "N",
         .help = "countdowns a minute that a user's key may make, unless `key add --per-minute` "
                 "gave it its own; past it, 429 with Retry-After; per instance (default " +
                 std::to_string(defaultKeyRatePerMinute) + ")",
         .apply =
             [](Options& options, Value value) {
                 // The same range as `key add --per-minute`, so a rate that is valid for every key
                 // is valid for a single one too. Zero is refused here as it is there.
                 options.server.keyRatePerMinute = optionNumber(value, 1, 100000000);
             }},
        {.names = {"--public-url"},
         .valueName = "URL",
         .help = "base of the page URLs in answers (default http://ADDRESS:PORT)",
         .apply = [](Options& options,
                     Value value) { options.server.publicUrl = publicUrl(value); }},
        {.names = {"--time-zone"},
         .valueName = "ZONE|local",
         .help = "read new countdowns' dates and times in ZONE, an IANA name such as "
                 "Europe/Lisbon, or local, this machine's zone, so that every viewer counts down "
                 "to the same moment (default: to the moment in each viewer's own zone)",
         .apply = [](Options& options, Value value) { options.server.timeZone = timeZone(value); }},
        {.names = {"--threads"},
         .valueName = "N",
         .help = "event-loop threads, each serving many connections (default " +
                 std::to_string(defaultThreads()) +
                 ", one per processor it may run on; with PostgreSQL at least " +
                 std::to_string(postgresMinimumThreads) +
                 ", since a page read waits there for the database)",
         .apply =
             [](Options& options, Value value) {
                 // The highest number is the one to which defaultThreads() limits its own answer.
                 options.server.threads = optionNumber(value, 1, 1024);
                 // The number alone cannot tell a choice from the default: on a machine with 8
                 // processors, `--threads 8` leaves `threads` as it was. The flag records that it
                 // was asked for, which matters because the default differs with PostgreSQL.
                 options.threadsGiven = true;
             }},
        {.names = {"--max-connections"},
         .valueName = "N",
         .help = "connections served at once; past it the oldest idle one is closed to make "
                 "room, and without one the new one is answered 503 (default " +
                 std::to_string(defaultMaxConnections) + ")",
         .apply =
             [](Options& options, Value value) {
                 // At least 1, since a limit of 0 would leave no room for any connection.
                 options.server.maxConnections = optionNumber(value, 1, 1000000);
             }},
        {.names = {"--max-connections-per-address"},
         .valueName = "N",
         .help = "the same from one client address (default " +
                 std::to_string(defaultMaxConnectionsPerAddress) + ")",
         .apply =
             [](Options& options, Value value) {
                 // Not compared with --max-connections: that option may come later on the command
                 // line, so its final value is not known here. A number above it is accepted.
                 options.server.maxConnectionsPerAddress = optionNumber(value, 1, 1000000);
             }},
        {.names = {"--trusted-proxy"},
         .valueName = "ADDRESS",
         .help = "a proxy in front of the service, whose address all its clients share: no "
                 "per-address limit applies to it (repeat for several; default: every loopback "
                 "address, which all local clients share)",
         .apply = [](Options& options,
                     Value value) { addTrustedProxy(options.server.trustedProxies, value); },
         .repeatable = true},
        {.names = {"--keep-days"},
         .valueName = "N",
         .help = "remove countdowns whose moment passed more than N days ago, in small batches "
                 "in the background; their pages then answer 410 Gone (default: keep them "
                 "forever)",
         .apply =
             [](Options& options, Value value) {
                 // Zero is allowed and means that a countdown may go as soon as its moment has
                 // passed. The highest value is a hundred years of 365 days. Leaving the option
                 // out is the way to keep countdowns forever, so there is no number for that.
                 options.expiry.keepPassed = std::chrono::days(optionNumber(value, 0, 36500));
             }},
        {.names = {"--keep-removed-days"},
         .valueName = "N",
         .help = "a removed countdown's page answers 410 Gone for N days after its removal, "
                 "then 404, when its ID is forgotten too (default 30)",
         .apply =
             [](Options& options, Value value) {
                 // This sets the value in `expiry`, while ServerSettings has a keepRemoved of its
                 // own that is not touched here. The two need to agree, or the 410 answers and the
                 // forgetting of IDs would not end at the same time.
                 options.expiry.keepRemoved = std::chrono::days(optionNumber(value, 0, 36500));
             }},
        {.names = {"--access-log"},
         .valueName = "off|stderr|FILE",
         .help = "where the line per request goes: nowhere, standard error (the default), or "
                 "appended to FILE; written in batches, off the requests' path",
         .apply =
             [](Options& options, Value value) {
                 // An empty text is refused because it would otherwise be stored as a file's name.
                 // Nothing is opened here: off, stderr and a path are all just stored, so a file
                 // that cannot be written is not noticed at this point.
                 if (value.empty()) {
                     throw ValueRefusal(" needs off, stderr or a file");
                 }
                 options.accessLog = value;
             }},
        {.names = {"--log-format"},
         .valueName = "text|json",
         .help = "each access-log line as text (the default) or as one JSON object with the "
                 "same fields; in a FILE, lines begin with their UTC time",
         .apply =
             [](Options& options, Value value) {
                 // The comparison is exact, so "JSON" is refused. It has to come before the
                 // assignment, which takes whatever is not "json" to be text.
                 if (value != "text" && value != "json") {
                     throw ValueRefusal(" needs text or json, not \"" + std::string(value) + "\"");
                 }
                 options.server.accessLogFormat =
                     value == "json" ? AccessLogFormat::json : AccessLogFormat::text;
             }},
        {.names = {"--metrics-listen"},
         .valueName = "ADDRESS:PORT",
         .help = "serve GET /metrics in Prometheus's text format on a listener of its own "
                 "(e.g. 127.0.0.1:9464 or [::1]:9464; default: none)",
         .apply =
             [](Options& options, Value value) {
                 // The last colon is the one that counts, because an IPv6 address has colons of
                 // its own: "[::1]:9464" is split into "[::1]" and "9464".
                 const std::size_t colon = value.rfind(':');
                 // Without a colon the whole value stands in as the address, only to keep substr
                 // away from npos; the check below refuses it.
                 std::string_view address =
                     colon == std::string_view::npos ? value : value.substr(0, colon);
                 // The brackets only set an IPv6 address apart from its port, so "[::1]" is stored
                 // as "::1". Text that passes both tests has at least two characters, so the
                 // subtraction cannot wrap round.
                 if (address.starts_with('[') && address.ends_with(']')) {
                     address = address.substr(1, address.size() - 2);
                 }
                 // Comes after the brackets are gone, so that "[]:9464" is refused for its empty
                 // address just as ":9464" is.
                 if (colon == std::string_view::npos || address.empty()) {
                     throw ValueRefusal(" needs ADDRESS:PORT, not \"" + std::string(value) + "\"");
                 }
                 // The port is converted before either field is set, so a refused port leaves both
                 // as they were. Port 0 passes.
                 options.metricsPort = optionNumber(value.substr(colon + 1), 0, 65535);
                 options.metricsAddress = address;
             }},
        {.names = {"--request-timeout"},
         .valueName = "SECONDS",
         .help = "time a request has to arrive whole, from the connection opening or the "
                 "previous answer; silent connections close after it too (default " +
                 std::to_string(defaultRequestTimeoutSeconds) + ")",
         .apply =
             [](Options& options, Value value) {
                 // Zero is refused, as it would leave a request no time to arrive. An hour is the
                 // most.
                 options.server.requestTimeoutSeconds = optionNumber(value, 1, 3600);
             }},
        {.names = {"--idle-exit"},
         .valueName = "SECONDS",
         .help = "exit with status 0 once no connection has been open for this long",
         .apply =
             [](Options& options, Value value) {
                 // Zero cannot be given because in ServerSettings it means that the service does
                 // not end by itself, which is what leaving the option out does. The longest time
                 // is one day.
                 options.server.idleExitSeconds = optionNumber(value, 1, 86400);
             }},
        {.names = {"--stop-delay"},
         .valueName = "SECONDS",
         .help = "once told to stop (SIGTERM, SIGINT), go on serving this long while /readyz "
                 "answers 503, so that a balancer polling it moves away first (default 0; 5 "
                 "behind balancers that poll)",
         .apply =
             [](Options& options, Value value) {
                 // Zero is allowed and means no delay. The value is not compared with
                 // --stop-timeout, which counts the delay in: a delay of 20 with the default
                 // timeout of 10 is accepted here, though the whole stop is bounded by the 10.
                 options.server.stopDelaySeconds = optionNumber(value, 0, 3600);
             }},
        {.names = {"--stop-timeout"},
         .valueName = "SECONDS",
         .help = "the longest a stop may take, the delay included; connections still open then "
                 "are closed (default 10)",
         .apply =
             [](Options& options, Value value) {
                 // The default in this entry's help is written out by hand, so it has to be
                 // changed together with defaultStopTimeoutSeconds.
                 options.server.stopTimeoutSeconds = optionNumber(value, 1, 3600);
             }},
        {.names = {"--set-user-port"},
         .valueName = "PORT",
         .help = "choose another port for the user's socket unit and for Nortavel: writes a "
                 "drop-in for nortavel-service.socket and " +
                 std::string(portVariable) +
                 " in $XDG_CONFIG_HOME/environment.d/nortavel.conf, then ends",
         .apply = [](Options& options,
                     Value value) { options.userPortToSet = optionNumber(value, 1, 65535); },
         .fromEnvironment = false},
        {.names = {"-h", "--help"},
         .help = "show this text",
         .apply = [](Options& options, Value) { options.showHelp = true; },
         .fromEnvironment = false},
        {.names = {"--version"},
         .help = "show the version",
         .apply = [](Options& options, Value) { options.showVersion = true; },
         .fromEnvironment = false},
    };
    // Refers to the static table, which lasts until the program ends, so a caller may hold on to
    // its entries.
    return table;
}

} // namespace service
