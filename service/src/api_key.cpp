/*
 * Obtains the service's API key and compares presented keys with it. A key file takes precedence
 * over the environment value, and both pass the same checks before the key is returned; a failed
 * check throws KeyError with the source in its message, not the key.
 */
#include "api_key.h"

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
    // Trailing blanks were stripped only from a file's key, so a space at the end of the
    // environment value is rejected here.
    for (const char c : key) {
        if (c < '!' || c > '~') {
            throw KeyError("the API key in " + source +
                           " holds a character other than visible "
                           "ASCII");
        }
    }
    return key;
}

// Gathers every difference instead of returning at the first one. The length flag is needed
// because `given` is repeated cyclically: "ab" against "abab" has no differing byte, yet must
// fail.
bool keysMatch(std::string_view given, std::string_view expected) {
    unsigned difference = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const char other = given.empty() ? '\0' : given[i % given.size()];
        difference |= static_cast<unsigned char>(other ^ expected[i]);
    }
    return difference == 0;
}

} // namespace service
