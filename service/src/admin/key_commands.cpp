/*
 * Adds, lists and revokes users' keys in the service's database from the command line. keyCommand
 * picks out its own arguments, hands the rest to parseServiceOptions to learn which database is
 * meant, and opens the store only after that. Both add and revoke read the list of keys to check
 * the name before they write. Dates are kept as text with the year first, so the helpers judge
 * expiry by comparing strings.
 */
#include "admin/key_commands.h"

#include "config/chosen_database.h"
#include "config/service_options.h"
#include "core/random_token.h"
#include "core/time_zone.h"
#include "core/wall_clock.h"
#include "store/database_location.h"
#include "store/key_store.h"

#include <algorithm>
#include <chrono>
#include <iomanip>
#include <ostream>

namespace service {
namespace {

// The current UTC time to the second; its first ten characters are the date, which callers cut off
// to get today.
std::string now() {
    return utcText(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

// A name goes into the access log as it is: a letter or digit, then letters, digits, ".", "_",
// "@" or "-". One that begins as a key does is refused without being repeated: it may be a key.
std::string checkedName(std::string_view name) {
    if (name.starts_with(userKeyPrefix)) {
        throw UsageError("a key's name cannot begin with " + std::string(userKeyPrefix) +
                         ", as keys do: give the key's name, never the key");
    }
    // The casts are needed because isalnum is undefined for a negative char, which a byte above
    // 0x7F can be.
    const bool wellFormed = !name.empty() && name.size() <= 64 &&
                            std::isalnum(static_cast<unsigned char>(name[0])) &&
                            std::ranges::all_of(name, [](char c) {
                                return std::isalnum(static_cast<unsigned char>(c)) || c == '.' ||
                                       c == '_' || c == '@' || c == '-';
                            });
    if (!wellFormed) {
        throw UsageError("a key's name is 1 to 64 letters, digits, \".\", \"_\", \"@\" or \"-\", "
                         "beginning with a letter or digit");
    }
    if (name == operatorKeyName) {
        throw UsageError("\"operator\" names the service's own key in the access log; choose "
                         "another name");
    }
    return std::string(name);
}

// "yyyy-MM-dd", a calendar date from today on (UTC).
std::string expiryDate(std::string_view text) {
    if (!parseDateText(text)) {
        throw UsageError("--expires needs a date of the form YYYY-MM-DD, not \"" +
                         std::string(text) + "\"");
    }
    // Year, month and day have fixed widths, so text order is date order: on 2027-01-02,
    // "2027-01-01" is refused and "2027-01-02" passes.
    if (std::string(text) < now().substr(0, 10)) {
        throw UsageError("--expires " + std::string(text) +
                         " is in the past (a key is taken until the end of that day, UTC)");
    }
    return std::string(text);
}

int perMinute(std::string_view text) {
    try {
        // Zero is refused because a stored limit of 0 means that the key has none of its own;
        // listKeys shows it as "default".
        return optionNumber(text, 1, 100000000);
    } catch (const ValueRefusal& refusal) {
        throw UsageError("--per-minute" + std::string(refusal.what()));
    }
}

// Revocation is looked at first, so a key both revoked and past its date shows as revoked. `today`
// must be a bare date: a key that expires on 2027-01-02 is still active that day and expired from
// 2027-01-03.
std::string state(const StoredKey& key, const std::string& today) {
    if (!key.revoked.empty()) {
        return "revoked " + key.revoked.substr(0, 10);
    }
    if (!key.expires.empty() && key.expires < today) {
        return "expired";
    }
    return "active";
}

// "2027-01-02T10:45:00Z" as "2027-01-02 10:45", to the minute.
std::string minute(const std::string& time) {
    // Cuts at fixed places, characters 0 to 9 for the date and 11 to 15 for hour and minute; a
    // time that is neither empty nor at least 11 characters long would make substr throw.
    return time.empty() ? "never" : time.substr(0, 10) + " " + time.substr(11, 5);
}

int listKeys(KeyStore& keys, std::ostream& out) {
    const std::vector<StoredKey> listed = keys.list();
    // The length of the heading NAME, so that the column fits it even when there are no keys or
    // only shorter names.
    std::size_t width = 4;
    for (const StoredKey& key : listed) {
        width = std::max(width, key.name.size());
    }
    const auto row = [&out, width](std::string_view name, std::string_view created,
                                   std::string_view expires, std::string_view lastUsed,
                                   std::string_view countdowns, std::string_view limit,
                                   std::string_view state) {
        // setw holds for the next item only, while left and right stay in force, so the alignment
        // is switched in mid-row for the two number columns and back at the start of the next row.
        out << std::left << std::setw(static_cast<int>(width) + 2) << name << std::setw(18)
            << created << std::setw(12) << expires << std::setw(18) << lastUsed << std::right
            << std::setw(10) << countdowns << std::setw(12) << limit << "  " << state << '\n';
    };
    row("NAME", "CREATED", "EXPIRES", "LAST USED", "COUNTDOWNS", "PER MINUTE", "STATE");
    // Taken once, so that every row is judged by the same day even when midnight passes during the
    // listing.
    const std::string today = now().substr(0, 10);
    for (const StoredKey& key : listed) {
        row(key.name, minute(key.created), key.expires.empty() ? "never" : key.expires,
            minute(key.lastUsed), std::to_string(key.countdowns),
            key.perMinute > 0 ? std::to_string(key.perMinute) : "default", state(key, today));
    }
    return 0;
}

} // namespace

int keyCommand(const std::vector<std::string_view>& arguments,
               const std::function<const char*(const std::string& name)>& environment,
               std::ostream& out, std::ostream& messages) {
    // Help is looked for before anything is checked, so `key add --help` prints the usage instead
    // of complaining about a missing name.
    if (std::ranges::any_of(arguments, [](std::string_view argument) {
            return argument == "-h" || argument == "--help";
        })) {
        out << serviceUsageText();
        return 0;
    }
    const std::string_view command = arguments.empty() ? "" : arguments.front();
    if (command != "add" && command != "list" && command != "revoke") {
        throw UsageError(
            "key needs add, list or revoke" +
            (command.empty() ? std::string() : ", not \"" + std::string(command) + "\""));
    }
    std::size_t next = 1;
    std::string name;
    if (command != "list") {
        if (arguments.size() < 2 || arguments[1].starts_with("--")) {
            throw UsageError("key " + std::string(command) + " needs the key's NAME");
        }
        name = checkedName(arguments[1]);
        next = 2;
    }
    StoredKey key;
    key.name = name;
    std::vector<std::string_view> serviceArguments;
    for (std::size_t i = next; i < arguments.size(); ++i) {
        const bool own =
            command == "add" && (arguments[i] == "--expires" || arguments[i] == "--per-minute");
        // What is not add's own goes on in its order, values included, since only
        // parseServiceOptions knows which options take one. With list and revoke, that holds for
        // --expires and --per-minute too.
        if (!own) {
            serviceArguments.push_back(arguments[i]);
            continue;
        }
        if (i + 1 == arguments.size()) {
            throw UsageError(std::string(arguments[i]) + " needs a value");
        }
        if (arguments[i] == "--expires") {
            // The increment steps over the value, which would otherwise be passed on as a service
            // option.
            key.expires = expiryDate(arguments[++i]);
        } else {
            key.perMinute = perMinute(arguments[++i]);
        }
    }
    const ServiceOptions options = parseServiceOptions(serviceArguments, environment);
    if (options.inMemory) {
        throw UsageError("--in-memory keeps no keys: name the service's --database or "
                         "--database-file");
    }
    const std::string location = chosenDatabase(options).string();
    const bool sqlite = !isPostgresLocation(location);
    try {
        const std::unique_ptr<KeyStore> keys = openKeyStore(location, options.storeTimeouts);
        if (command == "list") {
            return listKeys(*keys, out);
        }
        // The list holds revoked keys as well, so add refuses the name of a revoked key too: a
        // name is not used a second time.
        const std::vector<StoredKey> listed = keys->list();
        const auto found = std::ranges::find(listed, name, &StoredKey::name);
        if (command == "revoke") {
            if (found == listed.end()) {
                throw UsageError("there is no key named \"" + name + "\"");
            }
            if (!found->revoked.empty()) {
                throw UsageError("the key \"" + name + "\" was revoked already, at " +
                                 found->revoked);
            }
            keys->revoke(name, now());
            messages << "Key \"" << name
                     << "\" revoked: every instance refuses it within its --key-cache-seconds\n";
            return 0;
        }
        if (found != listed.end()) {
            throw UsageError("a key named \"" + name + "\" exists already");
        }
        // The store is given only the hash, so the key cannot be shown again later. It is printed
        // after add() has returned, so a failed add never hands out a key that the service does
        // not know.
        const std::string secret = std::string(userKeyPrefix) + randomUrlSafeToken(userKeyBytes);
        key.created = now();
        keys->add(key, keyHash(secret));
        out << secret << std::endl;
        messages << "Key \"" << name << "\" added; it is shown only this once\n";
        return 0;
    } catch (const StoreError& error) {
        // Only a busy SQLite database gets the advice to try again; other store errors, and those
        // of PostgreSQL, go on to the caller as they are.
        if (sqlite && error.fault() == StoreFault::unavailable) {
            throw std::runtime_error("the database " + describeDatabase(location) +
                                     " stayed busy for 5 s (a long write beside this command); "
                                     "nothing was changed: try again (" +
                                     error.what() + ")");
        }
        throw;
    }
}

} // namespace service
