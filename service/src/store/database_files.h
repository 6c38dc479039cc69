#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace service {

// The files of a SQLite database in WAL mode (the database, its -wal and -shm), as they were once
// it was open. Should one of them be deleted, moved away or replaced while the service runs, the
// service would go on writing into a file that a restart never sees, and a connection opened later
// would find another WAL and shared memory than the others use. Cheap enough to ask at every batch.
class DatabaseFiles {
public:
    // Below this much room on the file system, the disk counts as full: a batch, its WAL frames
    // and their checkpoint need that much or less.
    static constexpr std::uint64_t fullBelow = 1024 * 1024;

    DatabaseFiles() = default; // a database in memory: none
    explicit DatabaseFiles(const std::string& database);

    // The first file no longer at its path as itself.
    std::optional<std::string> gone() const;
    // Whether the file system of the database has less room left than fullBelow.
    bool full() const;

private:
    struct File {
        std::string path;
        dev_t device;
        ino_t inode;
    };
    std::vector<File> files_;
};

} // namespace service
