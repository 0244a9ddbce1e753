/*
 * Runs SQL over one SQLite connection and turns results into Json. The statement methods follow
 * one path: take the lock, fetch the statement from the cache by its text, arm a ResetGuard, bind
 * the parameters, then step. Scripts and savepoint commands bypass the cache through sqlite3_exec.
 * Transactions share the depth counter, which decides whether a level is a real transaction or a
 * savepoint, and they must end in the reverse order of their start. Failures leave as StorageError
 * with a text built by describe.
 */
#include "stage4/sqlite_db.h"

#include <sqlite3.h>

#include <cmath>

#include "core/base/number_text.h"

namespace orva {

namespace {

// An empty or null detail falls back to SQLite's general text for the code, so a failed open with
// code 14 can still read "no se puede abrir: unable to open database file (código 14)".
std::string describe(const std::string& path, int rc, const char* detail, const std::string& what) {
    std::string message = "Base de datos '" + path + "': ";
    if (!what.empty()) message += what + ": ";
    message += detail && *detail ? detail : sqlite3_errstr(rc);
    message += " (código " + int_text(rc) + ")";
    return message;
}

// Resets a cached statement when the scope ends, whatever happened while stepping it.
struct ResetGuard {
    sqlite3_stmt* stmt;
    ~ResetGuard() {
        // A statement that is not reset can keep its read transaction open and cannot be bound
        // again. Resetting leaves the bound values in place, so they are cleared separately. The
        // guard is declared after the lock and therefore runs while the lock is still held.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
};

}  // namespace

SqliteDb::SqliteDb(const std::string& path, int busy_wait_ms) : path_(path) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. The message is read from it
        // before it is closed, and closing is done here because a throwing constructor never
        // reaches the destructor.
        const std::string message = describe(path_, rc, db_ ? sqlite3_errmsg(db_) : nullptr, "no se puede abrir");
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw StorageError(rc, message);
    }
    // From here on errors carry extended codes: a failed read reports 266, which primary_code()
    // reduces to 10 (266 & 0xff), SQLITE_IOERR.
    sqlite3_extended_result_codes(db_, 1);
    set_busy_timeout(busy_wait_ms);
}

void SqliteDb::set_busy_timeout(int ms) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    require_open();
    const int rc = sqlite3_busy_timeout(db_, ms);
    if (rc != SQLITE_OK) raise(rc);
    busy_timeout_ms_ = ms;
}

SqliteDb::~SqliteDb() { close(); }

bool SqliteDb::is_open() const { return db_ != nullptr; }

void SqliteDb::close() noexcept {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!db_) return;
    // Statements are finalised before the connection closes, since sqlite3_close_v2 keeps a
    // connection alive while statements remain. A Transaction still in scope later finds db_ null
    // and does nothing.
    for (auto& entry : statements_) sqlite3_finalize(entry.second);
    statements_.clear();
    if (depth_ > 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    depth_ = 0;
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

void SqliteDb::require_open() const {
    if (!db_) throw StorageError(SQLITE_MISUSE, describe(path_, SQLITE_MISUSE, "la conexión está cerrada", {}));
}

void SqliteDb::raise(int rc, const std::string& what) const {
    throw StorageError(rc, describe(path_, rc, db_ ? sqlite3_errmsg(db_) : nullptr, what));
}

void SqliteDb::exec_script(const std::string& sql) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    require_open();
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        // The text is allocated by SQLite, so it is copied before being freed.
        const std::string detail = error ? error : "";
        sqlite3_free(error);
        throw StorageError(sqlite3_extended_errcode(db_), describe(path_, rc, detail.c_str(), {}));
    }
}

// The returned statement belongs to the cache and lives until close(), so callers must not
// finalise it. They hold the lock while using it, because equal SQL text yields the same statement
// object.
sqlite3_stmt* SqliteDb::prepared(const std::string& sql) {
    require_open();
    auto found = statements_.find(sql);
    if (found != statements_.end()) return found->second;
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                      &stmt, nullptr);
    if (rc != SQLITE_OK) raise(rc);
    statements_.emplace(sql, stmt);
    return stmt;
}

void SqliteDb::bind_all(sqlite3_stmt* stmt, const SqlParams& params, const std::string& sql) {
    // SQLite would treat an unbound parameter as NULL without complaint, so a wrong count is
    // refused before stepping.
    if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(stmt))
        throw StorageError(SQLITE_RANGE, describe(path_, SQLITE_RANGE, "número de parámetros incorrecto", sql));
    for (std::size_t i = 0; i < params.size(); ++i) {
        const Json& value = params[i];
        // SQLite numbers parameters from 1, the vector from 0.
        const int index = static_cast<int>(i) + 1;
        int rc = SQLITE_OK;
        if (value.is_null()) {
            rc = sqlite3_bind_null(stmt, index);
        } else if (value.is_boolean()) {
            rc = sqlite3_bind_int64(stmt, index, value.get<bool>() ? 1 : 0);
        } else if (value.is_number_integer() && !value.is_number_unsigned()) {
            rc = sqlite3_bind_int64(stmt, index, value.get<std::int64_t>());
        } else if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            // SQLite integers are signed 64-bit: 9223372036854775807 is bound exactly, while
            // 9223372036854775808 goes in as a real and larger values may lose digits.
            rc = u <= static_cast<std::uint64_t>(INT64_MAX) ? sqlite3_bind_int64(stmt, index, static_cast<std::int64_t>(u))
                                                           : sqlite3_bind_double(stmt, index, static_cast<double>(u));
        } else if (value.is_number_float()) {
            const double d = value.get<double>();
            rc = std::isnan(d) ? sqlite3_bind_null(stmt, index) : sqlite3_bind_double(stmt, index, d);
        } else if (value.is_string()) {
            const std::string& text = value.get_ref<const std::string&>();
            rc = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else {
            const std::string text = compact_json(value);
            // SQLITE_TRANSIENT makes SQLite copy the bytes, needed here because the text is gone
            // at the end of this branch, before the statement is stepped.
            rc = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
        if (rc != SQLITE_OK) raise(rc);
    }
}

Json SqliteDb::column_value(sqlite3_stmt* stmt, int index) {
    switch (sqlite3_column_type(stmt, index)) {
    case SQLITE_INTEGER:
        return Json(static_cast<std::int64_t>(sqlite3_column_int64(stmt, index)));
    case SQLITE_FLOAT:
        return Json(sqlite3_column_double(stmt, index));
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        // Text and bytes both become a string of the stated length, so embedded zero bytes
        // survive. SQLite returns a null pointer for an empty blob, hence the fallback.
        const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, index));
        const int size = sqlite3_column_bytes(stmt, index);
        return Json(std::string(data ? data : "", static_cast<std::size_t>(size)));
    }
    default:
        return Json(nullptr);
    }
}

bool SqliteDb::Row::text(int column, std::string& out) const {
    const int type = sqlite3_column_type(stmt_, column);
    if (type != SQLITE_TEXT && type != SQLITE_BLOB) return false;
    const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    out.assign(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
    return true;
}

bool SqliteDb::Row::real(int column, double& out) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_FLOAT) return false;
    out = sqlite3_column_double(stmt_, column);
    return true;
}

std::vector<Json> SqliteDb::query(const std::string& sql, const SqlParams& params) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    sqlite3_stmt* stmt = prepared(sql);
    ResetGuard guard{stmt};
    bind_all(stmt, params, sql);
    std::vector<Json> rows;
    const int columns = sqlite3_column_count(stmt);
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(columns));
    bool distinct = true;  // a repeated name keeps its first place and the last value
    for (int c = 0; c < columns; ++c) {
        names.emplace_back(sqlite3_column_name(stmt, c));
        for (int k = 0; k < c; ++k) distinct = distinct && names[static_cast<std::size_t>(k)] != names.back();
    }
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) raise(rc);
        Json row = Json::object();
        auto& fields = row.get_ref<Json::object_t&>();
        fields.reserve(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c) {
            const std::string& name = names[static_cast<std::size_t>(c)];
            // With distinct names the fields are appended without a lookup. Otherwise assignment
            // by key merges them: columns a, b, a holding 1, 2, 3 give a = 3, b = 2.
            if (distinct) fields.emplace_back(name, column_value(stmt, c));
            else row[name] = column_value(stmt, c);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void SqliteDb::query_rows(const std::string& sql, const SqlParams& params,
                          const std::function<void(const Row&)>& row) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    sqlite3_stmt* stmt = prepared(sql);
    ResetGuard guard{stmt};
    bind_all(stmt, params, sql);
    const Row current(stmt);
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) raise(rc);
        // The lock stays held during the callback. It may run other SQL on this thread, but the
        // same text would rebind and reset the statement being stepped here.
        row(current);
    }
}

std::optional<Json> SqliteDb::query_one(const std::string& sql, const SqlParams& params) {
    std::vector<Json> rows = query(sql, params);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

Json SqliteDb::scalar(const std::string& sql, const SqlParams& params) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    sqlite3_stmt* stmt = prepared(sql);
    ResetGuard guard{stmt};
    bind_all(stmt, params, sql);
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return Json(nullptr);
    if (rc != SQLITE_ROW) raise(rc);
    // The value is copied out before the guard resets the statement; further rows are never
    // stepped.
    return column_value(stmt, 0);
}

int SqliteDb::execute(const std::string& sql, const SqlParams& params) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    sqlite3_stmt* stmt = prepared(sql);
    ResetGuard guard{stmt};
    bind_all(stmt, params, sql);
    int rc;
    // Rows the statement returns are discarded, but it must be stepped to the end to complete.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) raise(rc);
    return sqlite3_changes(db_);
}

std::int64_t SqliteDb::last_insert_rowid() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    require_open();
    // The value belongs to the connection, not to a caller: hold mutex() or a Transaction from the
    // insert to this call, or another thread's insert may come between.
    return sqlite3_last_insert_rowid(db_);
}

std::int64_t SqliteDb::total_changes() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    require_open();
    return sqlite3_total_changes64(db_);
}

// ---- Transaction ------------------------------------------------------------------------

SqliteDb::Transaction::Transaction(SqliteDb& db) : db_(db), lock_(db.mutex_), level_(db.depth_) {
    // The lock is taken before depth_ is read, following the member order. The outermost level is
    // 0; the next one in opens orva_sp1. The depth rises last, so a failed start leaves it
    // unchanged.
    if (level_ == 0) db_.execute("BEGIN IMMEDIATE");
    else db_.exec_script("SAVEPOINT orva_sp" + int_text(level_));
    ++db_.depth_;
}

SqliteDb::Transaction::~Transaction() {
    if (done_ || !db_.db_) return;
    --db_.depth_;
    if (level_ == 0) {
        sqlite3_exec(db_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
    } else {
        const std::string name = "orva_sp" + int_text(level_);
        // ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE has to remove
        // it. Errors are ignored because a destructor must not throw.
        sqlite3_exec(db_.db_, ("ROLLBACK TO " + name + "; RELEASE " + name).c_str(), nullptr, nullptr, nullptr);
    }
}

void SqliteDb::Transaction::commit() {
    if (done_) return;
    if (level_ == 0) db_.execute("COMMIT");
    else db_.exec_script("RELEASE orva_sp" + int_text(level_));
    // Reached only on success: if COMMIT throws, done_ stays false and the destructor rolls back.
    // Committing an inner level merges it into the outer one, whose rollback still undoes it.
    done_ = true;
    --db_.depth_;
}

}  // namespace orva
