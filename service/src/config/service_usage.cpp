#include "config/service_options.h"

#include "wire/countdown_api.h"

namespace service {
namespace {

constexpr std::size_t nameColumn = 2;
constexpr std::size_t helpColumn = 22;
constexpr std::size_t lineWidth = 93;

// The option's names and value at nameColumn, its help from helpColumn on, wrapped at lineWidth;
// names too long to leave a space before helpColumn put the help on the next line.
std::string optionEntry(const ServiceOption& option) {
    std::string entry;
    std::string line(nameColumn, ' ');
    for (const std::string_view name : option.names) {
        line += (line.size() > nameColumn ? ", " : "") + std::string(name);
    }
    if (!option.valueName.empty()) {
        line += " " + std::string(option.valueName);
    }
    if (line.size() >= helpColumn) {
        entry += line + "\n";
        line.clear();
    }
    line.resize(helpColumn, ' ');
    std::string_view help = option.help;
    bool lineEmpty = true;
    while (!help.empty()) {
        const std::string_view word = help.substr(0, help.find(' '));
        help.remove_prefix(std::min(help.size(), word.size() + 1));
        if (!lineEmpty && line.size() + 1 + word.size() > lineWidth) {
            entry += line + "\n";
            line.assign(helpColumn, ' ');
            lineEmpty = true;
        }
        line += (lineEmpty ? "" : " ") + std::string(word);
        lineEmpty = false;
    }
    return entry + line + "\n";
}

} // namespace

std::string serviceUsageText() {
    const auto text = [](std::string_view name) { return std::string(name); };
    std::string usage = R"(Usage: nortavel-service [options]
       nortavel-service migrate [options]
       nortavel-service key add NAME [--expires YYYY-MM-DD] [--per-minute N] [options]
       nortavel-service key list [options]
       nortavel-service key revoke NAME [options]
       nortavel-service countdown list [--since YYYY-MM-DD] [--key NAME] [options]
       nortavel-service countdown remove ID_OR_URL... [options]

Serves countdowns over HTTP. POST )" +
                        text(wire::createPath) + " with the header " + text(wire::apiKeyHeader) +
                        " and the\nform fields " + text(wire::nameField) + ", " +
                        text(wire::dateField) + " (yyyy-MM-dd), " + text(wire::timeField) +
                        " (h:mm AM/PM or HH:mm) and " + text(wire::messageField) + R"(
creates one and answers with the URL of its page, GET /countdown/ID.

migrate brings the database up to this service's schema and exits: 0 when done, 1 with the
reason when the database cannot be reached or only a newer service can use it. The service
does the same at its first connection to the database; migrate is for deploys that run it as
a step of their own.

key manages the users' keys in the service's own database (--database or --database-file),
beside a running service: key add prints a new key once, on standard output, and keeps only
its SHA-256; the key is taken until the end of its --expires day (UTC) and makes at most
--per-minute countdowns a minute (default: the service's --key-rate). key list shows each
key's name, creation, expiry, last use, countdowns made, limit and state; key revoke refuses
the key on every instance within its --key-cache-seconds. Bad input exits with 2; with SQLite
a command waits up to 5 s for a busy database, then exits with 1.
countdown list shows the countdowns kept (made on or after --since, a UTC day; with the user's
key --key NAME): ID, creation time, moment and name. countdown remove removes countdowns, each named by its ID or the URL
of its page: their names and messages are deleted at once, and their pages answer 410 Gone
for --keep-removed-days, then 404. Both open the service's --database or --database-file
beside a running service (a busy SQLite database is waited for up to 5 s) and exit 0 when
done, 2 for bad input (nothing is removed then) and 1 when the database fails.

Options:
)";
    for (const ServiceOption& option : serviceOptionTable()) {
        usage += optionEntry(option);
    }
    return usage + R"(
The operator's API key, which no limit applies to, comes from --key-file FILE, else from
the environment variable NORTAVEL_SERVICE_API_KEY, else from
$XDG_CONFIG_HOME/nortavel/service.key (else ~/.config/nortavel/service.key), which is made
with a fresh random key the first time. It is never taken from the command line, where other
users can read it, and never printed. Folders
the service makes are private to its user (mode 0700), and so are the files it creates.

Every option but --help, --version and --set-user-port can be set in the environment too, as
NORTAVEL_SERVICE_ and its name in capitals with "-" as "_" (--max-connections N as
NORTAVEL_SERVICE_MAX_CONNECTIONS=N); an option on the command line wins over its variable. A
flag is set by 1 (NORTAVEL_SERVICE_IN_MEMORY=1), and a repeatable option takes its values
separated by spaces or commas (NORTAVEL_SERVICE_TRUSTED_PROXY="10.0.0.5 10.0.0.6"). An empty
variable counts as not set. NORTAVEL_SERVICE_PORT is a plain number from 1 to 65535.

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
one line per request (see --access-log): method, path, status, duration, the request's ID,
which the answer carries in X-Request-Id (a trusted proxy's own is kept), and last the key's
name ("operator" for the operator's key, "-" for none or one not known), never the key; a
countdown's page is named by a short hash of its id.
)";
}

} // namespace service
