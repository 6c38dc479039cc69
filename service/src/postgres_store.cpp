/*
 * Keeps countdowns in one PostgreSQL table through libpq. add() hands a countdown to commits_,
 * whose batches come back to commit(), which writes each in one transaction over the single writer
 * connection. find() uses one of several reader connections, picked by the calling thread and
 * guarded by its own mutex, so lookups do not queue behind the writer. Both reopen a connection
 * known to be broken before they use it, and a failed statement becomes a std::runtime_error.
 */
#include "postgres_store.h"

#include "database_location.h"
#include "random_token.h"
#include "thread_slot.h"

#include <libpq-fe.h>

#include <array>
#include <set>
#include <stdexcept>

namespace service {
namespace {

constexpr const char* selectRow =
    "SELECT name, date_text, time_text, message FROM countdowns WHERE id = $1";

struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// The length comes from libpq, as a bytea value may hold zero bytes, at which a C string would
// end.
std::string columnBytes(const PGresult* result, int row, int column) {
    return std::string(PQgetvalue(result, row, column),
                       static_cast<std::size_t>(PQgetlength(result, row, column)));
}

} // namespace

// A libpq connection that reopens itself when it finds itself broken.
struct PostgresStore::Connection {
    explicit Connection(const std::string& uri)
        : uri(uri) {
        open();
    }
    ~Connection() { PQfinish(handle); }

    void open() {
        if (handle) {
            PQfinish(handle);
        }
        handle = PQconnectdb(uri.c_str());
        if (PQstatus(handle) != CONNECTION_OK) {
            std::string message =
                std::string("PostgreSQL: cannot connect: ") + PQerrorMessage(handle);
            PQfinish(handle); // a failed connection still needs freeing
            // Null keeps the destructor and the next open() from freeing the handle twice.
            // PQstatus reports a null handle as bad, so a later reopenIfBroken() tries again.
            handle = nullptr;
            while (!message.empty() && message.back() == '\n') {
                message.pop_back();
            }
            throw std::runtime_error(message);
        }
        // Notices ("relation already exists, skipping") are no news for the service's log.
        PQsetNoticeProcessor(
            handle, [](void*, const char*) {}, nullptr);
    }

    // PQstatus gives the last known state without asking the server: a connection dropped in the
    // meantime shows only when a statement fails on it, and the next call here reopens it.
    void reopenIfBroken() {
        if (PQstatus(handle) != CONNECTION_OK) {
            open();
        }
    }

    // Runs `sql` with text parameters, except those marked binary (format 1); throws unless it
    // succeeded. A text parameter must end in a zero byte, as a std::string's data does.
    Result run(const std::string& sql, const std::vector<std::string_view>& parameters,
               const std::vector<int>& formats) {
        // Holds pointers, not copies, so the caller's strings must live until PQexecParams
        // returns. libpq heeds the lengths of binary parameters only, which lets a name with a
        // zero byte through whole.
        std::vector<const char*> values;
        std::vector<int> lengths;
        for (const std::string_view parameter : parameters) {
            values.push_back(parameter.data());
            lengths.push_back(static_cast<int>(parameter.size()));
        }
        // The final 1 asks for binary results, so bytea columns arrive as raw bytes instead of
        // escaped text.
        Result result(PQexecParams(handle, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                   values.data(), lengths.data(), formats.data(), 1));
        check(result.get());
        return result;
    }

    void execute(const char* sql) { check(Result(PQexec(handle, sql)).get()); }

    void check(const PGresult* result) {
        const ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            fail(PQresultErrorMessage(result));
        }
    }

    [[noreturn]] void fail(const char* what) {
        std::string message = std::string("PostgreSQL: ") + what;
        // A result without a text of its own, such as the null one libpq gives when memory runs
        // out, leaves just the prefix; the connection's message then says what happened.
        if (message.back() != '\n' && handle) {
            message += ": " + std::string(PQerrorMessage(handle));
        }
        while (!message.empty() && message.back() == '\n') {
            message.pop_back();
        }
        throw std::runtime_error(message);
    }

    std::string uri;
    PGconn* handle = nullptr;
};

// The mutex is held for a whole lookup, because a libpq connection serves one thread at a time.
struct PostgresStore::Reader {
    std::mutex mutex;
    std::unique_ptr<Connection> connection;
};

PostgresStore::PostgresStore(const std::string& uri, int readers)
    : uri_((checkPostgresUri(uri), uri))
    , writer_(std::make_unique<Connection>(uri))
    , commits_([this](std::vector<PendingCountdown>& batch) { commit(batch); }) {
    // Instances that start together must not race to create the table.
    writer_->execute("SELECT pg_advisory_lock(7231050)");
    writer_->execute("CREATE TABLE IF NOT EXISTS countdowns ("
                     "id text PRIMARY KEY, name bytea NOT NULL, message bytea NOT NULL, "
                     "date_text text NOT NULL, time_text text NOT NULL)");
    // The lock belongs to the session and needs an explicit release; if creating the table throws,
    // closing the connection releases it.
    writer_->execute("SELECT pg_advisory_unlock(7231050)");
    // At least one reader, since find() takes the slot modulo their number: with 4 readers, slot 6
    // uses reader 2.
    for (int i = 0; i < std::max(1, readers); ++i) {
        auto reader = std::make_unique<Reader>();
        reader->connection = std::make_unique<Connection>(uri);
        readers_.push_back(std::move(reader));
    }
}

PostgresStore::~PostgresStore() = default;

void PostgresStore::add(Countdown countdown, Added done) {
    commits_.add(std::move(countdown), std::move(done));
}

void PostgresStore::commit(std::vector<PendingCountdown>& batch) {
    // Done before BEGIN only, as a new connection would know nothing of an open transaction.
    writer_->reopenIfBroken();
    std::vector<PendingCountdown*> unstored;
    for (PendingCountdown& pending : batch) {
        unstored.push_back(&pending);
    }
    writer_->execute("BEGIN");
    try {
        // One statement for the whole batch; a row whose id is taken (astronomically unlikely)
        // is not returned and goes again with a new id.
        while (!unstored.empty()) {
            std::string sql =
                "INSERT INTO countdowns (id, name, message, date_text, time_text) VALUES ";
            std::vector<std::string_view> parameters;
            std::vector<int> formats;
            for (std::size_t i = 0; i < unstored.size(); ++i) {
                PendingCountdown& pending = *unstored[i];
                // Set before parameters takes a view of it, and drawn anew in each round.
                pending.id = randomToken();
                // The numbers run on from row to row: the first row takes $1 to $5, the second,
                // with i = 1, $6 to $10.
                sql += (i == 0 ? "($" : ", ($") + std::to_string(5 * i + 1) + ", $" +
                       std::to_string(5 * i + 2) + ", $" + std::to_string(5 * i + 3) + ", $" +
                       std::to_string(5 * i + 4) + ", $" + std::to_string(5 * i + 5) + ")";
                const Countdown& countdown = pending.countdown;
                parameters.insert(parameters.end(), {pending.id, countdown.name, countdown.message,
                                                     countdown.dateText, countdown.timeText});
                // The name and message go as binary to suit their bytea columns, the other three
                // as text.
                formats.insert(formats.end(), {0, 1, 1, 0, 0});
            }
            sql += " ON CONFLICT (id) DO NOTHING RETURNING id";
            const Result stored = writer_->run(sql, parameters, formats);
            std::set<std::string> storedIds;
            for (int row = 0; row < PQntuples(stored.get()); ++row) {
                storedIds.insert(columnBytes(stored.get(), row, 0));
            }
            // A countdown whose id did not come back stays for the next round. DO NOTHING raises
            // no error, so the transaction remains usable for it.
            std::erase_if(unstored, [&storedIds](const PendingCountdown* pending) {
                return storedIds.contains(pending->id);
            });
        }
        writer_->execute("COMMIT");
    } catch (...) {
        // PQexec is called directly, so that a failing ROLLBACK cannot replace the exception under
        // way. When the connection is lost, the server drops the transaction itself.
        if (PQstatus(writer_->handle) == CONNECTION_OK) {
            PQclear(PQexec(writer_->handle, "ROLLBACK"));
        }
        throw;
    }
}

std::optional<Countdown> PostgresStore::find(std::string_view id) {
    Reader& reader = *readers_[threadSlot() % readers_.size()];
    const std::lock_guard lock(reader.mutex);

    // Copied because run() needs a zero byte after a text parameter, which a string_view does not
    // promise.
    const std::string idText(id);
    reader.connection->reopenIfBroken();
    const Result found = reader.connection->run(selectRow, {idText}, {0});
    if (PQntuples(found.get()) == 0) {
        return std::nullopt;
    }
    return makeCountdown(columnBytes(found.get(), 0, 0), columnBytes(found.get(), 0, 1),
                         columnBytes(found.get(), 0, 2), columnBytes(found.get(), 0, 3));
}

} // namespace service
