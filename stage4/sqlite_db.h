// The one SQLite connection wrapper of the engines: a connection opened for use from any
// thread (SQLITE_OPEN_FULLMUTEX) behind a re-entrant lock, prepared statements cached by
// their SQL text, every value bound (never spliced into SQL), transactions that nest as
// savepoints, rows as records or handed over one by one, and StorageError carrying the SQLite code and the file's path.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/errors.h"
#include "core/base/json.h"

struct sqlite3;
struct sqlite3_stmt;

namespace orva {

// A database error: the (extended) SQLite result code and a message naming the file.
class StorageError : public Error {
public:
    StorageError(int code, const std::string& message) : Error(message), code_(code) {}
    int code() const { return code_; }             // extended result code
    int primary_code() const { return code_ & 0xff; }  // SQLITE_BUSY, SQLITE_CORRUPT, ...
private:
    int code_;
};

// Values bound in order to the "?" of a statement: null, bool (1/0), whole numbers, reals
// (NaN is stored as NULL by SQLite) and text.
using SqlParams = std::vector<Json>;

class SqliteDb {
public:
    // Opens or creates the file; the folder must exist. `busy_wait_ms` is the lock wait
    // until the owner sets another one. Raises StorageError.
    explicit SqliteDb(const std::string& path, int busy_wait_ms = 10000);
    ~SqliteDb();
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    const std::string& path() const { return path_; }
    bool is_open() const;
    // Finalises the statements and closes the connection; errors are ignored. Idempotent.
    void close() noexcept;

    // The connection's lock wait in milliseconds (0: a held lock fails at once).
    int busy_timeout() const { return busy_timeout_ms_; }
    void set_busy_timeout(int ms);

    // Held by every operation; callers may take it themselves to group operations.
    std::recursive_mutex& mutex() { return mutex_; }

    // Statements without parameters, possibly several (schema, pragmas).
    void exec_script(const std::string& sql);
    // One statement; the rows as records from column name to value, in column order.
    std::vector<Json> query(const std::string& sql, const SqlParams& params = {});
    // One row of a statement being stepped; valid only during the call it is handed to.
    class Row {
    public:
        // The column's value as query() gives it.
        Json value(int column) const { return column_value(stmt_, column); }
        // Puts the column's text into `out` when it holds text or bytes; false otherwise
        // (`out` untouched: take value()).
        bool text(int column, std::string& out) const;
        // Puts the column's real into `out` when it holds a real (not a whole number, text or
        // null); false otherwise.
        bool real(int column, double& out) const;
    private:
        friend class SqliteDb;
        explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
        sqlite3_stmt* stmt_;
    };
    // The same statement handing each row to `row` instead of building records (`row`
    // must not run this statement again).
    void query_rows(const std::string& sql, const SqlParams& params, const std::function<void(const Row&)>& row);
    // The first row, or nullopt.
    std::optional<Json> query_one(const std::string& sql, const SqlParams& params = {});
    // The first column of the first row (null when there is no row).
    Json scalar(const std::string& sql, const SqlParams& params = {});
    // One statement for its effect; the number of rows it changed.
    int execute(const std::string& sql, const SqlParams& params = {});
    std::int64_t last_insert_rowid();
    // Rows changed by this connection's statements since it opened (sqlite3_total_changes64).
    std::int64_t total_changes();

    // BEGIN IMMEDIATE (the write lock at once, so a read-then-write cannot be overtaken) or
    // a savepoint inside an open transaction. Rolled back unless committed. Holds the lock
    // for its whole life.
    class Transaction {
    public:
        explicit Transaction(SqliteDb& db);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit();
    private:
        SqliteDb& db_;
        std::unique_lock<std::recursive_mutex> lock_;
        int level_;
        bool done_ = false;
    };

    // Raises StorageError for `rc` (not OK/ROW/DONE) with the connection's message.
    [[noreturn]] void raise(int rc, const std::string& what = {}) const;

private:
    sqlite3_stmt* prepared(const std::string& sql);
    void bind_all(sqlite3_stmt* stmt, const SqlParams& params, const std::string& sql);
    static Json column_value(sqlite3_stmt* stmt, int index);
    void require_open() const;

    std::string path_;
    sqlite3* db_ = nullptr;
    std::recursive_mutex mutex_;
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
    int depth_ = 0;  // open transaction levels
    int busy_timeout_ms_ = 0;
};

}  // namespace orva
