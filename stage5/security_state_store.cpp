// Tables of the security side database (SQLite, WAL journal, synchronous NORMAL, busy
// wait 8000 ms once open). The file is created owner-only (0600); SQLite gives its -wal and
// -shm files the same mode.
//
//   auth_state(username TEXT PRIMARY KEY, failed_attempts INTEGER NOT NULL 0,
//       locked_until REAL NOT NULL 0 (epoch seconds, wall clock), last_login TEXT '',
//       last_logout TEXT '')
//   password_override(username TEXT PRIMARY KEY, password_hash TEXT NOT NULL,
//       password_salt TEXT NOT NULL, password_iterations INTEGER NOT NULL,
//       must_change_password INTEGER NOT NULL 0, changed_at TEXT NOT NULL)
//   security_overlay(id INTEGER PRIMARY KEY CHECK(id=1), payload_json TEXT NOT NULL
//       (the whole security settings record, compact JSON, raw UTF-8),
//       updated_at TEXT NOT NULL)
//
// Every user name is stored lower-cased, so lookups ignore case. Times are ISO 8601 UTC.
#include "stage5/security_state_store.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/clock.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/strings.h"
#include "stage4/stage4_storage.h"

namespace orva {

namespace {

// Runs on each open. IF NOT EXISTS leaves a table that is already there as it is, so an edited
// column definition here does not reach existing files; those would need a migration step of their
// own. CHECK(id=1) holds the overlay table to one row.
constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS auth_state (
    username TEXT PRIMARY KEY,
    failed_attempts INTEGER NOT NULL DEFAULT 0,
    locked_until REAL NOT NULL DEFAULT 0,
    last_login TEXT DEFAULT '',
    last_logout TEXT DEFAULT ''
);
CREATE TABLE IF NOT EXISTS password_override (
    username TEXT PRIMARY KEY,
    password_hash TEXT NOT NULL,
    password_salt TEXT NOT NULL,
    password_iterations INTEGER NOT NULL,
    must_change_password INTEGER NOT NULL DEFAULT 0,
    changed_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS security_overlay (
    id INTEGER PRIMARY KEY CHECK(id=1),
    payload_json TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
)sql";

// Creates the folders and the file itself owner-only (an existing file is narrowed to
// owner-only), so SQLite never creates it with the process's default mode.
const std::string& prepared(const std::string& path) {
    const QString file = qs(path);
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        throw IoError("No se puede crear la carpeta de '" + path + "'.");
    // The mode given to open applies just to a file it creates, and the process umask can reduce
    // it further; fchmod then sets exactly 0600 on new and existing files alike.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    // A failed open is not reported here. The path goes back either way, and the SqliteDb
    // constructor is the next to try it.
    if (fd >= 0) {
        (void)::fchmod(fd, S_IRUSR | S_IWUSR);
        ::close(fd);
    }
    // Handing back the caller's own string lets this run inside the member initialiser, so the
    // file exists with its mode set before db_ opens it.
    return path;
}

// Queries must take the name from here: a write that skipped it would give "Ana" a second row
// beside "ana", with its own failure count.
std::string key_of(const std::string& username) { return to_lower(username); }

// last_login and last_logout are declared without NOT NULL, so a row may hold NULL there; it reads
// the same as an empty text.
std::string text_or_empty(const Json& row, const char* key) {
    const auto it = row.find(key);
    return it == row.end() || it->is_null() ? std::string() : to_text(*it);
}

}  // namespace

std::string security_state_path(const std::optional<std::string>& project_path, const std::string& project_name) {
    return storage_sibling_path(storage_path_for_project(project_path, project_name), "_security");
}

SecurityStateStore::SecurityStateStore(const std::string& path) : db_(prepared(path), OPEN_WAIT_MS) {
    std::lock_guard<std::recursive_mutex> lock(db_.mutex());
    db_.exec_script("PRAGMA journal_mode=WAL");
    db_.exec_script("PRAGMA synchronous=NORMAL");
    db_.set_busy_timeout(BUSY_TIMEOUT_MS);
    SqliteDb::Transaction tx(db_);
    db_.exec_script(SCHEMA);
    tx.commit();
}

SecurityStateStore::~SecurityStateStore() { close(); }

// Can run twice on one store, once by the owner and again from the destructor.
void SecurityStateStore::close() noexcept { db_.close(); }

// The returned username is the lower-cased key even when no row matches, and update_auth_state
// relies on that to insert the first row of a name.
AuthState SecurityStateStore::auth_state(const std::string& username) {
    AuthState state;
    state.username = key_of(username);
    const auto row = db_.query_one(
        "SELECT failed_attempts, locked_until, last_login, last_logout FROM auth_state WHERE username = ?",
        {state.username});
    if (!row) return state;
    // SQLite column types are affinities and do not stop a text from landing in an INTEGER column;
    // a value that is no number falls back to 0.
    state.failed_attempts = safe_int((*row)["failed_attempts"], 0);
    state.locked_until = safe_float((*row)["locked_until"], 0.0);
    state.last_login = text_or_empty(*row, "last_login");
    state.last_logout = text_or_empty(*row, "last_logout");
    return state;
}

void SecurityStateStore::update_auth_state(const std::string& username, std::optional<std::int64_t> failed_attempts,
                                           std::optional<double> locked_until, std::optional<std::string> last_login,
                                           std::optional<std::string> last_logout) {
    // Reading and writing share one transaction, so the fields that were not given come from the
    // same state that the write replaces.
    SqliteDb::Transaction tx(db_);
    AuthState state = auth_state(username);
    // nullopt keeps a field, while 0 or an empty text is a real value that overwrites it. With 3
    // failures stored, a call giving just locked_until = 1000 writes 3 and 1000; a call giving
    // failed_attempts = 0 resets the count and keeps the lock.
    if (failed_attempts) state.failed_attempts = *failed_attempts;
    if (locked_until) state.locked_until = *locked_until;
    if (last_login) state.last_login = *last_login;
    if (last_logout) state.last_logout = *last_logout;
    // The upsert overwrites all four state columns on conflict, which is why it must be given the
    // merged record and not just the changed fields.
    db_.execute(
        "INSERT INTO auth_state(username, failed_attempts, locked_until, last_login, last_logout) "
        "VALUES (?, ?, ?, ?, ?) ON CONFLICT(username) DO UPDATE SET "
        "failed_attempts = excluded.failed_attempts, locked_until = excluded.locked_until, "
        "last_login = excluded.last_login, last_logout = excluded.last_logout",
        {state.username, state.failed_attempts, state.locked_until, state.last_login, state.last_logout});
    tx.commit();
}

std::optional<PasswordOverride> SecurityStateStore::password_override(const std::string& username) {
    const auto row = db_.query_one(
        "SELECT username, password_hash, password_salt, password_iterations, must_change_password, changed_at "
        "FROM password_override WHERE username = ?",
        {key_of(username)});
    if (!row) return std::nullopt;
    PasswordOverride out;
    out.username = text_or_empty(*row, "username");
    out.password_hash = text_or_empty(*row, "password_hash");
    out.password_salt = text_or_empty(*row, "password_salt");
    out.password_iterations = safe_int((*row)["password_iterations"], 0);
    out.must_change_password = safe_int((*row)["must_change_password"], 0) != 0;
    out.changed_at = text_or_empty(*row, "changed_at");
    return out;
}

// Stores the hash, salt and iteration count as given; the hashing is the caller's job. An existing
// row is replaced whole, so leaving out must_change_password also clears a mark set earlier.
void SecurityStateStore::set_password_override(const std::string& username, const std::string& password_hash,
                                               const std::string& password_salt, std::int64_t iterations,
                                               bool must_change_password) {
    SqliteDb::Transaction tx(db_);
    db_.execute(
        "INSERT INTO password_override(username, password_hash, password_salt, password_iterations, "
        "must_change_password, changed_at) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(username) DO UPDATE SET "
        "password_hash = excluded.password_hash, password_salt = excluded.password_salt, "
        "password_iterations = excluded.password_iterations, "
        "must_change_password = excluded.must_change_password, changed_at = excluded.changed_at",
        {key_of(username), password_hash, password_salt, iterations, must_change_password ? 1 : 0, utc_now_iso()});
    tx.commit();
}

// Deleting a name that has no row changes nothing and is not an error.
void SecurityStateStore::clear_password_override(const std::string& username) {
    SqliteDb::Transaction tx(db_);
    db_.execute("DELETE FROM password_override WHERE username = ?", {key_of(username)});
    tx.commit();
}

void SecurityStateStore::clear_all_password_overrides() {
    SqliteDb::Transaction tx(db_);
    db_.execute("DELETE FROM password_override");
    tx.commit();
}

// A missing row, a text that does not parse and JSON that is not an object all give nullopt, so
// the caller cannot tell them apart. The query stands outside the try block, so a database error
// still reaches the caller.
std::optional<Json> SecurityStateStore::security_overlay() {
    const Json payload = db_.scalar("SELECT payload_json FROM security_overlay WHERE id = 1");
    if (!payload.is_string()) return std::nullopt;
    try {
        Json parsed = parse_json(payload.get<std::string>());
        if (!parsed.is_object()) return std::nullopt;
        return parsed;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void SecurityStateStore::set_security_overlay(const Json& settings) {
    SqliteDb::Transaction tx(db_);
    db_.execute(
        "INSERT INTO security_overlay(id, payload_json, updated_at) VALUES (1, ?, ?) ON CONFLICT(id) DO UPDATE SET "
        "payload_json = excluded.payload_json, updated_at = excluded.updated_at",
        {compact_json(settings), utc_now_iso()});
    tx.commit();
}

void SecurityStateStore::clear_security_overlay() {
    SqliteDb::Transaction tx(db_);
    db_.execute("DELETE FROM security_overlay WHERE id = 1");
    tx.commit();
}

// Overrides are merged over the users of the effective settings, so ones left behind would hide
// passwords just saved in the new overlay. Each step opens a Transaction inside this one, so the
// pair counts as one change just as long as nested ones take effect with the outer commit.
void SecurityStateStore::replace_overlay_clearing_overrides(const Json& settings) {
    SqliteDb::Transaction tx(db_);
    set_security_overlay(settings);
    clear_all_password_overrides();
    tx.commit();
}

// Uses the same nesting as the save above: a stop between the two deletions must not leave old
// overrides lying over the project's own users.
void SecurityStateStore::clear_overlay_and_overrides() {
    SqliteDb::Transaction tx(db_);
    clear_security_overlay();
    clear_all_password_overrides();
    tx.commit();
}

}  // namespace orva
