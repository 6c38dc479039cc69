#include "config/service_options.h"

#include "config/api_key.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace service {

int optionNumber(std::string_view text, int lowest, int highest) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < lowest ||
        value > highest) {
        throw ValueRefusal(" needs a number from " + std::to_string(lowest) + " to " +
                           std::to_string(highest) + ", not \"" + std::string(text) + "\"");
    }
    return value;
}

namespace {

// Runs apply, with `name` in front of what it refuses.
template <typename Apply> void applyAs(std::string_view name, const Apply& apply) {
    try {
        apply();
    } catch (const ValueRefusal& refusal) {
        throw UsageError(std::string(name) + refusal.what());
    }
}

// The app's rule for a port, so that both read NORTAVEL_SERVICE_PORT alike: plain decimal
// 1-65535, without a sign or a leading zero.
int portNumber(std::string_view text) {
    if (text.starts_with('0')) {
        throw ValueRefusal(" needs a number from 1 to 65535 without a leading zero, not \"" +
                           std::string(text) + "\"");
    }
    return optionNumber(text, 1, 65535);
}

// A flag's variable: set by 1, true or yes; 0, false or no leave it unset.
bool flagIsSet(std::string_view text) {
    for (const std::string_view yes : {"1", "true", "yes"}) {
        if (text == yes) {
            return true;
        }
    }
    for (const std::string_view no : {"0", "false", "no"}) {
        if (text == no) {
            return false;
        }
    }
    throw ValueRefusal(" needs 1 or 0 (it is a flag), not \"" + std::string(text) + "\"");
}

// A repeatable option's values in its variable, separated by spaces or commas.
std::vector<std::string_view> listValues(std::string_view text) {
    std::vector<std::string_view> values;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find_first_of(" ,"), text.size());
        if (end > 0) {
            values.push_back(text.substr(0, end));
        }
        text.remove_prefix(std::min(text.size(), end + 1));
    }
    return values;
}

bool isDatabaseOption(const ServiceOption& option) {
    return option.names.back() == "--database";
}

// --in-memory, --database and --database-file each say where countdowns are kept: one of them on
// the command line replaces the variables of all three.
bool saysWhereCountdownsAreKept(const ServiceOption& option) {
    const std::string_view name = option.names.back();
    return name == "--in-memory" || name == "--database" || name == "--database-file";
}

const ServiceOption* findOption(std::string_view name) {
    const std::vector<ServiceOption>& table = serviceOptionTable();
    const auto found = std::ranges::find_if(table, [name](const ServiceOption& option) {
        return std::ranges::find(option.names, name) != option.names.end();
    });
    return found == table.end() ? nullptr : &*found;
}

} // namespace

std::string optionVariable(const ServiceOption& option) {
    std::string variable(optionVariablePrefix);
    for (const char c : option.names.back().substr(2)) {
        variable += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return variable;
}

ServiceOptions parseServiceOptions(const std::vector<std::string_view>& arguments,
                                   const Environment& environment) {
    struct Given {
        const ServiceOption* option;
        std::string_view name; // as written
        std::string_view value;
    };
    std::vector<Given> given;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view name = arguments[i];
        if (name == "--key" || name == "--api-key") {
            throw UsageError("the API key is never taken from the command line, where other users "
                             "can read it: use " +
                             std::string(apiKeyVariable) + " or --key-file");
        }
        const ServiceOption* option = findOption(name);
        if (!option) {
            // What follows "=" may be a secret (--database=postgresql://user:password@...).
            const std::size_t equals = name.find('=');
            if (equals != std::string_view::npos && findOption(name.substr(0, equals))) {
                throw UsageError(std::string(name.substr(0, equals)) +
                                 " takes its value as the next argument, not after \"=\"");
            }
            throw UsageError("unknown option \"" + std::string(name.substr(0, equals)) +
                             (equals == std::string_view::npos ? "" : "=…") + "\"");
        }
        std::string_view value;
        if (!option->valueName.empty()) {
            if (i + 1 == arguments.size()) {
                throw UsageError(std::string(name) + " needs a value");
            }
            value = arguments[++i];
        }
        given.push_back({option, name, value});
    }

    ServiceOptions options;
    // An empty variable counts as not set.
    const auto variable = [&environment](const std::string& name) -> std::string_view {
        const char* value = environment ? environment(name) : nullptr;
        return value ? value : "";
    };
    if (const std::string_view port = variable(portVariable); !port.empty()) {
        applyAs(portVariable, [&] { options.port = portNumber(port); });
    }
    for (const ServiceOption& option : serviceOptionTable()) {
        const std::string name = optionVariable(option);
        const std::string_view value = option.fromEnvironment ? variable(name) : "";
        if (value.empty() || std::ranges::any_of(given, [&option](const Given& argument) {
                return argument.option == &option || (saysWhereCountdownsAreKept(option) &&
                                                      saysWhereCountdownsAreKept(*argument.option));
            })) {
            continue;
        }
        applyAs(name, [&] {
            if (option.valueName.empty()) {
                if (flagIsSet(value)) {
                    option.apply(options, {});
                }
            } else if (option.repeatable) {
                for (const std::string_view each : listValues(value)) {
                    option.apply(options, each);
                }
            } else {
                option.apply(options, value);
            }
        });
        options.databaseGivenBy = isDatabaseOption(option) ? name : options.databaseGivenBy;
    }
    for (const Given& argument : given) {
        applyAs(argument.name, [&] { argument.option->apply(options, argument.value); });
        options.databaseGivenBy =
            isDatabaseOption(*argument.option) ? "--database" : options.databaseGivenBy;
    }
    if (!options.showHelp && !options.showVersion &&
        (options.listenAddress == "0.0.0.0" || options.listenAddress == "::") &&
        options.server.publicUrl.empty()) {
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

int chosenThreads(const ServiceOptions& options, std::string_view location) {
    if (options.threadsGiven || !isPostgresLocation(location)) {
        return options.server.threads;
    }
    return std::max(options.server.threads, postgresMinimumThreads);
}

} // namespace service
