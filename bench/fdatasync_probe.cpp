// The disk's own limit for bench/service: how long one small durable write takes on a folder's
// file system, with none of our code and no SQLite. Like a batch's commit to a write-ahead log
// that is reused in place, each round overwrites the next BYTES of a file written and synced
// beforehand, then waits for fdatasync. BYTES defaults to ten 4 KiB pages with their 24-byte
// frame headers: a batch of ten countdowns, each on a page of its own. Prints the median, p90 and
// max of the fdatasync waits.
// Usage: nortavel-fdatasync-probe FOLDER [WRITES] [BYTES]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "Usage: nortavel-fdatasync-probe FOLDER [WRITES] [BYTES]\n");
        return 2;
    }
    const std::string path = std::string(argv[1]) + "/fdatasync-probe";
    const int writes = argc > 2 ? std::atoi(argv[2]) : 200;
    const auto bytes = static_cast<std::size_t>(argc > 3 ? std::atoi(argv[3]) : 10 * (4096 + 24));
    constexpr std::size_t fileBytes = 1 << 20;
    if (writes < 1 || bytes < 1 || bytes > fileBytes) {
        std::fprintf(stderr, "nortavel-fdatasync-probe: WRITES >= 1, 1 <= BYTES <= %zu\n",
                     fileBytes);
        return 2;
    }
    const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0) {
        std::perror(path.c_str());
        return 1;
    }
    // Written whole and synced first, so that the rounds change data only, not the file's size.
    std::vector<char> block(fileBytes, 'w');
    if (::pwrite(file, block.data(), fileBytes, 0) != static_cast<ssize_t>(fileBytes) ||
        ::fsync(file) != 0) {
        std::perror(path.c_str());
        return 1;
    }
    std::vector<double> waits;
    off_t offset = 0;
    for (int i = 0; i < writes; ++i) {
        if (offset + static_cast<off_t>(bytes) > static_cast<off_t>(fileBytes)) {
            offset = 0;
        }
        block[0] = static_cast<char>('a' + i % 26);
        if (::pwrite(file, block.data(), bytes, offset) != static_cast<ssize_t>(bytes)) {
            std::perror(path.c_str());
            return 1;
        }
        offset += static_cast<off_t>(bytes);
        const auto start = std::chrono::steady_clock::now();
        if (::fdatasync(file) != 0) {
            std::perror(path.c_str());
            return 1;
        }
        waits.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    ::close(file);
    ::unlink(path.c_str());
    std::sort(waits.begin(), waits.end());
    std::printf("fdatasync of %zu bytes, %d writes: median %.3f ms  p90 %.3f ms  max %.3f ms\n",
                bytes, writes, waits[waits.size() / 2], waits[waits.size() * 9 / 10], waits.back());
    return 0;
}
