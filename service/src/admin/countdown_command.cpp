/*
 * Lists or removes stored countdowns from the command line, working on the service's own database.
 * Parsing comes first: it checks the words after "countdown", turns them into a command and sets
 * the service's options apart for the caller, since these say where the database is. With that
 * location a store is opened, and the command then runs against it. Results go to one stream and
 * complaints to the other, and the returned number tells success (0) from a failure (1) and from a
 * name or ID that isn't known (2). Wrong usage is thrown as UsageError while parsing or opening,
 * before any countdown is touched.
 */
#include "admin/countdown_command.h"

#include "admin/countdown_reference.h"
#include "config/service_options.h"
#include "core/time_zone.h"
#include "store/countdown_id.h"
#include "store/key_store.h"
#include "store/postgres_store.h"
#include "store/sqlite_store.h"
#include "store/store_fault.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

namespace service {
namespace {

// Matches any of an option's names; the pointer is into the service's own table, and null means
// that no option has this name.
const ServiceOption* serviceOption(std::string_view name) {
    for (const ServiceOption& option : serviceOptionTable()) {
        if (std::ranges::find(option.names, name) != option.names.end()) {
            return &option;
        }
    }
    return nullptr;
}

// The first 8 hex digits of the ids made from that day on: an id begins with its creation time.
std::string idFromDay(const std::chrono::year_month_day& day) {
    // Midnight UTC of the day: 2026-01-01 is 1767225600 seconds, which gives "6955b900". Days
    // before 1970 count as 0, since a negative number would print as a huge one and leave every id
    // below it.
    const auto seconds = std::chrono::sys_seconds(std::chrono::sys_days(day)).time_since_epoch();
    char text[16];
    // Zero padding keeps the text order of the ids the same as their time order.
    std::snprintf(text, sizeof text, "%08llx",
                  static_cast<unsigned long long>(std::max<long long>(0, seconds.count())));
    return text;
}

// A name as one cell of a line: control characters would break the line or the terminal. Those
// of C1 (U+0080 to U+009F, two bytes in UTF-8: 0xc2 then 0x80 to 0x9f) drive terminals too.
std::string shownText(std::string_view text) {
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == 0xc2 && i + 1 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            shown += ' ';
            ++i;
        } else {
            // Tab and newline are below 0x20, so a name can neither start a new column nor a new
            // line. Other bytes of multi-byte characters are 0x80 or above and stay as they are.
            shown += byte < 0x20 || byte == 0x7f ? ' ' : text[i];
        }
    }
    return shown;
}

// "2030-12-31 23:30 Europe/Lisbon" or "2030-12-31 11:30 PM" (each viewer's zone).
std::string momentText(const Countdown& countdown) {
    return countdown.dateText + " " + countdown.timeText +
           (countdown.zoneName.empty() ? "" : " " + countdown.zoneName);
}

int list(const CountdownCommand& command, RemovableCountdownStore& store, std::ostream& out,
         std::ostream& err) {
    CountdownFilter filter;
    if (command.since) {
        filter.idFrom = idFromDay(*command.since);
    }
    if (command.keyName) {
        // A store without a key store is treated as one with no keys, so any --key then ends in
        // the "no key is named" message.
        KeyStore* keys = store.keys();
        const std::vector<StoredKey> stored = keys ? keys->list() : std::vector<StoredKey>();
        const auto key = std::ranges::find(stored, *command.keyName, &StoredKey::name);
        if (key == stored.end()) {
            err << "nortavel-service: no key is named \"" << shownText(*command.keyName) << "\"\n";
            return 2;
        }
        // The filter goes by the key's id, the user gives its name; both this and the page size
        // stay the same from page to page, only idFrom moves on.
        filter.keyId = key->id;
    }
    out << "ID\tCREATED (UTC)\tMOMENT\tNAME\n";
    // A page at a time, so that a store of any size is listed in little memory.
    std::size_t count = 0;
    for (;;) {
        const std::vector<IdentifiedCountdown> rows = store.list(filter);
        for (const IdentifiedCountdown& row : rows) {
            const std::string created = utcText(countdownCreationTime(row.id));
            // Keeps characters 0 to 9 and 11 to 15, so that a text such as 2026-01-01T08:15:00Z
            // shows as 2026-01-01 08:15.
            out << row.id << '\t' << created.substr(0, 10) << ' ' << created.substr(11, 5) << '\t'
                << momentText(row.countdown) << '\t' << shownText(row.countdown.name) << '\n';
        }
        count += rows.size();
        // A page that isn't full is the last. If the countdowns fill their pages exactly, one
        // more, empty page ends the loop; leaving here also keeps rows.back() from being called on
        // an empty page.
        if (rows.size() < filter.limit) {
            break;
        }
        // The least text above the last id that an id can be: ids are lower-case hex digits.
        filter.idFrom = rows.back().id + "0";
    }
    out << count << (count == 1 ? " countdown\n" : " countdowns\n");
    return 0;
}

// Works in two passes: the first sorts the IDs into present, removed earlier and unknown, the
// second removes. One unknown ID stops the whole command with 2, whereas one removed earlier is
// only reported and doesn't hold up the others.
int remove(const CountdownCommand& command, RemovableCountdownStore& store, std::ostream& out,
           std::ostream& err, const WallClockNow& now) {
    // Every ID is checked before anything is removed, so that a typo changes nothing.
    std::vector<std::string> toRemove;
    std::set<std::string> seen;
    bool unknown = false;
    for (std::size_t i = 0; i < command.ids.size(); ++i) {
        const std::string& id = command.ids[i];
        // The same countdown may be given twice, say as an ID and as its page URL; it is looked up
        // and reported once.
        if (!seen.insert(id).second) {
            continue;
        }
        if (store.find(id)) {
            toRemove.push_back(id);
        } else if (const auto removed = store.removedAt(id)) {
            out << id << " was removed already, at " << utcText(*removed) << '\n';
        } else {
            // ids and given run in parallel, so the same index finds what the user typed; it is
            // shown only where it differs from the ID taken from it.
            err << "nortavel-service: no countdown has the ID " << id
                << (command.given[i] == id ? "" : " (from \"" + command.given[i] + "\")") << '\n';
            unknown = true;
        }
    }
    if (unknown) {
        err << "nortavel-service: nothing was removed\n";
        return 2;
    }
    // Read once, so that all countdowns of one command carry the same removal time, in whole
    // seconds.
    const auto at = std::chrono::floor<std::chrono::seconds>(now());
    // Prints the ids that the store hands back, not the ones asked for. An exception from here
    // isn't caught below but ends the command with 1.
    for (const std::string& id : store.remove(toRemove, at)) {
        out << "Removed " << id << '\n';
    }
    try {
        store.scrubRemoved();
    } catch (const std::exception& error) {
        // The removal stands; only the journal's copy of the texts waits for a later checkpoint.
        err << "nortavel-service: the countdowns are removed, but their texts stay in the "
               "database's journal until its next checkpoint ("
            << error.what() << ")\n";
    }
    return 0;
}

} // namespace

bool isCountdownCommand(const std::vector<std::string_view>& arguments) {
    return !arguments.empty() && arguments.front() == "countdown";
}

// Appends to serviceArguments without clearing it. What is appended are views, so the text behind
// the arguments must outlive them.
CountdownCommand parseCountdownCommand(const std::vector<std::string_view>& arguments,
                                       std::vector<std::string_view>& serviceArguments) {
    if (arguments.size() < 2 || (arguments[1] != "list" && arguments[1] != "remove")) {
        throw UsageError(
            "countdown needs list or remove" +
            (arguments.size() < 2 ? std::string() : ", not \"" + std::string(arguments[1]) + "\""));
    }
    CountdownCommand command;
    command.action =
        arguments[1] == "list" ? CountdownCommand::Action::list : CountdownCommand::Action::remove;
    const std::string commandName = "countdown " + std::string(arguments[1]);
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // Only list takes --since and --key; after remove they fall through to the branch for the
        // service's options. Given twice, the later value counts.
        if (argument == "--since" && command.action == CountdownCommand::Action::list) {
            if (i + 1 == arguments.size()) {
                throw UsageError("--since needs a date");
            }
            command.since = parseDateText(arguments[++i]);
            if (!command.since) {
                throw UsageError("--since needs a date of the form YYYY-MM-DD, not \"" +
                                 std::string(arguments[i]) + "\"");
            }
        } else if (argument == "--key" && command.action == CountdownCommand::Action::list) {
            if (i + 1 == arguments.size() || arguments[i + 1].empty()) {
                throw UsageError("--key needs the name of a key");
            }
            command.keyName = std::string(arguments[++i]);
        } else if (argument.starts_with("-")) {
            // The service's own options say where the database is; the parser checks them.
            const ServiceOption* option = serviceOption(argument);
            // An unknown option is parsed alone just to have it refused with the service's own
            // message; should the parser accept it, it is passed on without a value.
            if (!option) {
                parseServiceOptions({argument}); // refuses it as the service would
            }
            serviceArguments.push_back(argument);
            // The value is taken along here, or the next turn would read it as an ID or a stray
            // word. If it is missing at the end, the option goes on alone.
            if (option && !option->valueName.empty() && i + 1 < arguments.size()) {
                serviceArguments.push_back(arguments[++i]);
            }
        } else if (command.action == CountdownCommand::Action::remove) {
            const auto id = countdownIdOf(argument);
            if (!id) {
                throw UsageError("\"" + std::string(argument) +
                                 "\" is neither a countdown ID (32 or 40 hexadecimal digits) nor "
                                 "the URL of a countdown's page");
            }
            // Both lists grow together, one entry for each argument, as the messages of remove
            // rely on equal indexes.
            command.given.emplace_back(argument);
            command.ids.push_back(*id);
        } else {
            throw UsageError(commandName + " takes no \"" + std::string(argument) + "\"");
        }
    }
    if (command.action == CountdownCommand::Action::remove && command.ids.empty()) {
        throw UsageError("countdown remove needs the ID or page URL of each countdown to remove");
    }
    return command;
}

std::unique_ptr<RemovableCountdownStore> openStoreForCommand(const std::string& location,
                                                             StoreTimeouts timeouts) {
    // Tested first, because a PostgreSQL location is no file path and would fail the file check
    // below. The timeouts apply to this store only.
    if (isPostgresLocation(location)) {
        return std::make_unique<PostgresStore>(location, timeouts, 1);
    }
    if (location.empty()) {
        throw UsageError("countdowns kept in memory belong to the service that keeps them: give "
                         "its --database or --database-file");
    }
    std::error_code error;
    // SQLite by default creates a database that doesn't exist, so a mistyped path has to be
    // stopped before opening. With the error code, a path that can't be examined counts as no file
    // instead of throwing.
    if (!std::filesystem::is_regular_file(location, error)) {
        throw UsageError("no countdowns are kept in " + location +
                         ": it is not a file (give the service's --database or --database-file)");
    }
    try {
        return std::make_unique<SqliteStore>(location, SqliteStore::Tuning{.readers = 1});
    } catch (const StoreError& failure) {
        // Only this fault gets the longer explanation, and it keeps its kind for the caller; every
        // other one is passed on unchanged.
        if (failure.fault() == StoreFault::unavailable) {
            throw StoreError(failure.fault(),
                             "the database " + location +
                                 " stayed busy for 5 s (another program holds it); nothing was "
                                 "changed, try again: " +
                                 failure.what());
        }
        throw;
    }
}

// Turns an exception from the store into a message and 1. Lines that were already written stay, so
// a listing that fails on a later page is cut short and has no closing count.
int runCountdownCommand(const CountdownCommand& command, RemovableCountdownStore& store,
                        std::ostream& out, std::ostream& err, const WallClockNow& now) {
    try {
        return command.action == CountdownCommand::Action::list
                   ? list(command, store, out, err)
                   : remove(command, store, out, err, now);
    } catch (const std::exception& failure) {
        err << "nortavel-service: " << failure.what() << '\n';
        return 1;
    }
}

} // namespace service
