/*
 * Loads the operator's API key and makes a key file where there is none. loadApiKey takes the file
 * before the environment value and puts both through the same checks. createKeyFileIfMissing ends
 * its key with a newline, which readKeyFile drops again.
 */
#include "config/api_key.h"

#include "config/service_paths.h"
#include "core/random_token.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace service {
namespace {

std::string readKeyFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw KeyError("cannot read the key file " + path.string());
    }
    std::string key{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // Only the end is trimmed; whitespace at the start or inside stays and is refused by
    // loadApiKey.
    while (!key.empty() &&
           (key.back() == '\n' || key.back() == '\r' || key.back() == ' ' || key.back() == '\t')) {
        key.pop_back();
    }
    return key;
}

} // namespace

std::string loadApiKey(const std::optional<std::filesystem::path>& keyFile,
                       const char* environmentValue) {
    if (!keyFile && !environmentValue) {
        throw KeyError(std::string("no API key: set ") + apiKeyVariable + " or pass --key-file");
    }
    const std::string key = keyFile ? readKeyFile(*keyFile) : std::string(environmentValue);
    const std::string source = keyFile ? "the key file" : apiKeyVariable;
    if (key.empty()) {
        throw KeyError("the API key in " + source + " is empty");
    }
    for (const char c : key) {
        // The range is 0x21 to 0x7E, so spaces, control characters and bytes above ASCII fail,
        // whether char is signed or not.
        if (c < '!' || c > '~') {
            throw KeyError("the API key in " + source +
                           " holds a character other than visible "
                           "ASCII");
        }
    }
    return key;
}

void createKeyFileIfMissing(const std::filesystem::path& keyFile) {
    // Only a shortcut: a file made after this check is still met by link() below.
    if (std::filesystem::exists(keyFile)) {
        return;
    }
    makePrivateDirectory(keyFile.parent_path());
    // Written in full under a temporary name, then linked into place: link() never replaces a
    // key that another process made meanwhile, and nobody ever reads a half-written key.
    std::string draft = (keyFile.parent_path() / ".service.key.XXXXXX").string();
    // mkstemp writes the chosen name back into `draft`, which link and unlink then use.
    const int fd = ::mkstemp(draft.data()); // mode 0600
    if (fd < 0) {
        throw KeyError("cannot create the key file " + keyFile.string() + ": " +
                       std::strerror(errno));
    }
    const std::string key = randomToken() + randomToken() + "\n";
    const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    const bool closed = ::close(fd) == 0;
    // EEXIST counts as success: the other process's key stands, and this one goes with the draft.
    const bool linked =
        written && closed && (::link(draft.c_str(), keyFile.c_str()) == 0 || errno == EEXIST);
    // Saved first, because unlink may change errno.
    const int linkError = errno;
    ::unlink(draft.c_str());
    if (!linked) {
        throw KeyError("cannot create the key file " + keyFile.string() + ": " +
                       std::strerror(linkError));
    }
}

} // namespace service
