/*
 * Remembers which files a database consisted of and later tells whether they are still the same
 * ones and whether their disk has room. The constructor must run once the database is open, since
 * a file missing at that moment is not watched afterwards.
 */
#include "store/database_files.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace service {

DatabaseFiles::DatabaseFiles(const std::string& database) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        File file{database + suffix, 0, 0};
        struct stat status {};
        if (::stat(file.path.c_str(), &status) == 0) {
            file.device = status.st_dev;
            file.inode = status.st_ino;
            files_.push_back(std::move(file));
        }
    }
}

std::optional<std::string> DatabaseFiles::gone() const {
    for (const File& file : files_) {
        struct stat status {};
        // An inode number is unique only within its device, so both are compared. Any failure of
        // stat counts as gone.
        if (::stat(file.path.c_str(), &status) != 0 || status.st_dev != file.device ||
            status.st_ino != file.inode) {
            return file.path;
        }
    }
    return std::nullopt;
}

bool DatabaseFiles::full() const {
    if (files_.empty()) {
        return false;
    }
    // The folder's, not the file's: a file that is gone has no file system to ask.
    const std::string& database = files_.front().path;
    const std::size_t slash = database.rfind('/');
    // Keeping the slash makes "/x.db" give "/" rather than an empty path.
    const std::string folder = slash == std::string::npos ? "." : database.substr(0, slash + 1);
    struct statvfs room {};
    if (::statvfs(folder.c_str(), &room) != 0) {
        return false;
    }
    // Widened before multiplying; 256 free blocks of 4096 bytes are exactly the limit and not yet
    // full.
    return static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize < fullBelow;
}

} // namespace service
