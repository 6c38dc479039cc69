/*
 * Handles the location of the database as text that may hold a password. libpq splits a PostgreSQL
 * location into settings, from which the description takes a few named parts and holdsPassword()
 * looks up one; a failed parse is reported without the text. A location can also come from a file,
 * checked for its permissions before it is read. Blanking an argument destroys its value, so it
 * must follow the last use of that argument.
 */
#include "store/database_location.h"

#include "store/countdown_store.h"

#include <libpq-fe.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

namespace service {
namespace {

struct OptionsDeleter {
    void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

// The URI's settings by keyword (only those it sets); empty when it cannot be parsed.
std::optional<std::map<std::string, std::string>> parsedUri(const std::string& uri) {
    // libpq allocates the message, so it has to be freed even though it is not used; freeing null
    // does nothing.
    char* error = nullptr;
    const std::unique_ptr<PQconninfoOption, OptionsDeleter> options(
        PQconninfoParse(uri.c_str(), &error));
    PQfreemem(error); // quotes the URI: never shown
    if (!options) {
        return std::nullopt;
    }
    std::map<std::string, std::string> settings;
    // An entry with a null keyword ends the array. A setting the location leaves out has a null
    // value and is skipped, so no default turns up in the description.
    for (const PQconninfoOption* option = options.get(); option->keyword; ++option) {
        if (option->val) {
            settings.emplace(option->keyword, option->val);
        }
    }
    return settings;
}

constexpr std::size_t maxDatabaseFileBytes = 4096;

} // namespace

std::string describeDatabase(std::string_view location) {
    if (location.empty()) {
        return "in memory only, lost at exit";
    }
    if (!isPostgresLocation(location)) {
        return "in " + std::string(location);
    }
    const auto settings = parsedUri(std::string(location));
    if (!settings) {
        return "in a PostgreSQL database whose URI cannot be parsed";
    }
    const auto part = [&settings](const char* keyword, const char* before) {
        const auto found = settings->find(keyword);
        return found == settings->end() ? std::string() : before + found->second;
    };
    // "host=db dbname=app user=web port=5433" gives "in PostgreSQL database app as web on db port
    // 5433"; a part that is not set adds nothing.
    return "in PostgreSQL database" + part("dbname", " ") + part("user", " as ") +
           part("host", " on ") + part("hostaddr", " at ") + part("port", " port ");
}

bool holdsPassword(std::string_view location) {
    if (!isPostgresLocation(location)) {
        return false;
    }
    const auto settings = parsedUri(std::string(location));
    // One that cannot be parsed may hold one too.
    return !settings || settings->contains("password");
}

void checkPostgresUri(const std::string& uri) {
    if (!parsedUri(uri)) {
        throw std::runtime_error("the PostgreSQL URI cannot be parsed (it is not shown here, as it "
                                 "may hold a password)");
    }
}

std::string readDatabaseFile(const std::filesystem::path& file) {
    // O_NOFOLLOW refuses a symbolic link as the last part of the path; O_CLOEXEC keeps the
    // descriptor from programs started later.
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0) {
        throw std::runtime_error("cannot read the database file " + file.string() + ": " +
                                 std::strerror(errno));
    }
    struct stat status {};
    // One byte more than allowed, so that a file that is too long can be told: a read of 4096
    // bytes passes, one of 4097 is refused below.
    std::string text(maxDatabaseFileBytes + 1, '\0');
    ssize_t count = -1;
    // Asks the open descriptor, not the path, so the file checked is the file read. The mask
    // covers the bits of group and others: 0600 passes, 0640 leaves 040 and fails.
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
        (status.st_mode & 077) == 0) {
        count = ::read(descriptor, text.data(), text.size());
    }
    ::close(descriptor);
    if (!S_ISREG(status.st_mode) || (status.st_mode & 077) != 0) {
        throw std::runtime_error("the database file " + file.string() +
                                 " must be a file readable by its owner only (chmod 600)");
    }
    if (count < 0 || static_cast<std::size_t>(count) > maxDatabaseFileBytes) {
        throw std::runtime_error("cannot read the database file " + file.string() +
                                 " (at most 4096 bytes)");
    }
    text.resize(static_cast<std::size_t>(count));
    // The cast is needed because isspace takes no negative values, which bytes above 0x7F can be
    // as plain char.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.pop_back();
    }
    if (text.empty()) {
        throw std::runtime_error("the database file " + file.string() + " is empty");
    }
    return text;
}

void blankArgumentValues(int argc, char** argv, std::string_view option) {
    // Stops before the last argument, so an option without a value does not lead past the end.
    for (int i = 1; i + 1 < argc; ++i) {
        if (argv[i] == option) {
            std::memset(argv[i + 1], 0, std::strlen(argv[i + 1]));
        }
    }
}

} // namespace service
