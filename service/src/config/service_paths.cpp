/*
 * Works out where the database and the key file go by default, and makes folders that are closed
 * to other users. For each base folder an XDG variable with an absolute path wins, then HOME. The
 * path functions only compute; nothing is created until makePrivateDirectory() is called.
 */
#include "config/service_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace service {
namespace {

std::filesystem::path baseDirectory(const char* xdgValue, const char* home,
                                    const char* fallbackUnderHome, const char* variable) {
    // Testing the first character also treats an empty value like an unset one. With no usable
    // dataHome, the home /home/u gives /home/u/.local/share.
    if (xdgValue && xdgValue[0] == '/') {
        return xdgValue;
    }
    if (home && home[0] == '/') {
        return std::filesystem::path(home) / fallbackUnderHome;
    }
    throw PathError(std::string("no home for the service's files: set HOME or ") + variable +
                    " to an absolute path");
}

} // namespace

DefaultPaths defaultPaths(const char* home, const char* dataHome, const char* configHome) {
    const auto data = baseDirectory(dataHome, home, ".local/share", "XDG_DATA_HOME") / "nortavel";
    const auto config = baseDirectory(configHome, home, ".config", "XDG_CONFIG_HOME") / "nortavel";
    return {data, data / "countdowns.db", config / "service.key"};
}

DefaultPaths defaultPaths() {
    return defaultPaths(std::getenv("HOME"), std::getenv("XDG_DATA_HOME"),
                        std::getenv("XDG_CONFIG_HOME"));
}

void makePrivateDirectory(const std::filesystem::path& directory) {
    const std::filesystem::path parent = directory.parent_path();
    // mkdir makes just the last folder of a path, so missing parents come first. The recursion
    // ends at a parent that exists, at the root, which is its own parent, or at a relative name
    // with no parent.
    if (!parent.empty() && parent != directory && !std::filesystem::exists(parent)) {
        makePrivateDirectory(parent);
    }
    // mkdir applies the mode atomically, so the directory is never open to others, even briefly.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        throw PathError("cannot create the directory " + directory.string() + ": " +
                        std::strerror(errno));
    }
}

} // namespace service
