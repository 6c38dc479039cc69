// Builds a SQLite countdown store of a given size for bench/service, straight into the file with
// the service's own migrations and schema version, and a pool of its ids picked at random. A store
// already built with this schema version and size is kept: building ten million rows takes a
// while. Prints "built" or "kept", then the path.
// Usage: nortavel-store-builder DATABASE COUNTDOWNS POOL_FILE POOL_SIZE

#include "store/countdown_columns.h"
#include "store/schema_migrations.h"
#include "store/sqlite_connection.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

using service::SqliteConnection;

constexpr const char* markerTable = "bench_store";

// The schema version and size a finished build recorded; nothing for any other file.
bool builtAlready(const std::string& path, long long countdowns, const std::string& pool,
                  long long poolSize) {
    if (!std::filesystem::exists(path) || !std::filesystem::exists(pool)) {
        return false;
    }
    std::ifstream ids(pool);
    long long lines = 0;
    for (std::string line; std::getline(ids, line);) {
        ++lines;
    }
    if (lines != poolSize) {
        return false;
    }
    try {
        SqliteConnection connection(path);
        auto select =
            connection.prepare((std::string("SELECT schema_version.version, ") + markerTable +
                                ".countdowns FROM " + "schema_version, " + markerTable)
                                   .c_str());
        SqliteConnection::Statement::Use use(connection, select);
        return use.step() && use.integer(0) == service::serviceSchemaVersion() &&
               std::stoll(use.text(1)) == countdowns;
    } catch (const std::exception&) {
        return false;
    }
}

// Ids as the service makes them: the second, a batch's shared part, 96 random bits. About 1,000 a
// second, in batches of 80, which the writer commits together; made in key order, so that each
// row goes at the end of the table.
class IdSequence {
public:
    std::string next() {
        if (position_ == second_.size()) {
            fillSecond();
        }
        return second_[position_++];
    }

private:
    void fillSecond() {
        second_.clear();
        position_ = 0;
        char time[9];
        std::snprintf(time, sizeof time, "%08x", static_cast<unsigned>(seconds_++));
        for (int batch = 0; batch < 12; ++batch) {
            const std::string prefix = std::string(time) + hex(32);
            for (int i = 0; i < 80; ++i) {
                second_.push_back(prefix + hex(32) + hex(32) + hex(32));
            }
        }
        std::sort(second_.begin(), second_.end());
    }

    std::string hex(int bits) {
        char text[9];
        std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(random_() >> (32 - bits)));
        return text;
    }

    std::mt19937 random_{std::random_device{}()};
    std::uint32_t seconds_ = 1767225600; // 2026-01-01
    std::vector<std::string> second_;
    std::size_t position_ = 0;
};

void build(const std::string& path, long long countdowns, const std::string& poolPath,
           long long poolSize) {
    const std::string building = path + ".building";
    std::filesystem::remove(building);
    {
        SqliteConnection connection(building);
        // A file that a failed build leaves is built again, so it needs no journal.
        connection.execute("PRAGMA journal_mode=OFF");
        connection.execute("PRAGMA synchronous=OFF");
        connection.execute("PRAGMA cache_size=-262144");
        connection.execute("BEGIN");
        for (const std::string& statement :
             service::schemaUpgrade({}, &service::Migration::sqlite, building)) {
            connection.execute(statement.c_str());
        }
        constexpr int rowsPerInsert = 100;
        auto insert = connection.prepare(service::countdownInsert('?', rowsPerInsert).c_str());
        IdSequence ids;
        std::mt19937_64 pick{std::random_device{}()};
        std::vector<std::string> pool;
        pool.reserve(static_cast<std::size_t>(poolSize));
        std::vector<std::string> values(rowsPerInsert * service::countdownRowValues);
        const std::string message = "See you at the party, and bring the cake!";
        for (long long row = 0; row < countdowns; row += rowsPerInsert) {
            const int rows = static_cast<int>(std::min<long long>(rowsPerInsert, countdowns - row));
            auto* statement = &insert;
            SqliteConnection::Statement tail;
            if (rows < rowsPerInsert) {
                tail = connection.prepare(service::countdownInsert('?', rows).c_str());
                statement = &tail;
            }
            SqliteConnection::Statement::Use use(connection, *statement);
            for (int i = 0; i < rows; ++i) {
                const long long number = row + i;
                std::string* value =
                    &values[static_cast<std::size_t>(i) * service::countdownRowValues];
                value[0] = ids.next();
                value[1] = "Countdown " + std::to_string(number);
                value[2] = message;
                value[3] = "2999-12-31";
                value[4] = "11:30 PM";
                value[5] = "Europe/Berlin";
                value[6] = "2999-12-31T22:30:00Z";
                for (int column = 0; column < service::countdownRowValues; ++column) {
                    use.bind(i * service::countdownRowValues + column + 1, value[column]);
                }
                // Reservoir sampling: every id is in the pool with the same chance.
                if (static_cast<long long>(pool.size()) < poolSize) {
                    pool.push_back(value[0]);
                } else if (const auto slot = static_cast<long long>(
                               pick() % static_cast<unsigned long long>(number + 1));
                           slot < poolSize) {
                    pool[static_cast<std::size_t>(slot)] = value[0];
                }
            }
            use.step();
        }
        connection.execute(
            (std::string("CREATE TABLE ") + markerTable + " (countdowns INTEGER NOT NULL)")
                .c_str());
        connection.execute((std::string("INSERT INTO ") + markerTable + " VALUES (" +
                            std::to_string(countdowns) + ")")
                               .c_str());
        connection.execute("COMMIT");
        connection.execute("PRAGMA journal_mode=DELETE");
        std::shuffle(pool.begin(), pool.end(), pick);
        std::ofstream out(poolPath, std::ios::trunc);
        for (const std::string& id : pool) {
            out << id << '\n';
        }
        if (!out.flush()) {
            throw std::runtime_error("cannot write " + poolPath);
        }
    }
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
    std::filesystem::rename(building, path);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: nortavel-store-builder DATABASE COUNTDOWNS POOL_FILE POOL_SIZE\n";
        return 2;
    }
    const std::string path = argv[1];
    const long long countdowns = std::stoll(argv[2]);
    const std::string pool = argv[3];
    const long long poolSize = std::min(std::stoll(argv[4]), countdowns);
    try {
        if (builtAlready(path, countdowns, pool, poolSize)) {
            std::cout << "kept " << path << '\n';
            return 0;
        }
        build(path, countdowns, pool, poolSize);
        std::cout << "built " << path << '\n';
    } catch (const std::exception& error) {
        std::cerr << "nortavel-store-builder: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
