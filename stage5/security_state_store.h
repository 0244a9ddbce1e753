// The security side database of a project ("{stem}_security.sqlite3" beside its
// data-services database): the login state of each user name, the passwords that users
// changed themselves, and the run-time overlay that replaces the project's whole security
// block. The tables are described at the top of security_state_store.cpp. User names are
// lower-cased (Unicode) on every read and write. Errors raise StorageError; close ignores
// them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/base/json.h"
#include "stage4/sqlite_db.h"

namespace orva {

// The store's path for a project file (nullopt: unsaved) and name.
std::string security_state_path(const std::optional<std::string>& project_path = std::nullopt,
                                 const std::string& project_name = "Proyecto");

struct AuthState {
    std::string username;  // lower-cased
    std::int64_t failed_attempts = 0;
    double locked_until = 0.0;  // seconds since the epoch; 0 = not locked
    std::string last_login;
    std::string last_logout;
};

struct PasswordOverride {
    std::string username;  // lower-cased
    std::string password_hash;
    std::string password_salt;
    std::int64_t password_iterations = 0;
    bool must_change_password = false;
    std::string changed_at;
};

class SecurityStateStore {
public:
    static constexpr int OPEN_WAIT_MS = 10000;
    static constexpr int BUSY_TIMEOUT_MS = 8000;

    // Opens or creates the file (owner-only) and its folders, and the three tables.
    explicit SecurityStateStore(const std::string& path);
    ~SecurityStateStore();
    SecurityStateStore(const SecurityStateStore&) = delete;
    SecurityStateStore& operator=(const SecurityStateStore&) = delete;

    const std::string& path() const { return db_.path(); }
    void close() noexcept;

    // The row of the name, or the defaults (no row is created).
    AuthState auth_state(const std::string& username);
    // Replaces only the given fields of the name's row (created when missing).
    void update_auth_state(const std::string& username, std::optional<std::int64_t> failed_attempts = std::nullopt,
                           std::optional<double> locked_until = std::nullopt,
                           std::optional<std::string> last_login = std::nullopt,
                           std::optional<std::string> last_logout = std::nullopt);

    std::optional<PasswordOverride> password_override(const std::string& username);
    void set_password_override(const std::string& username, const std::string& password_hash,
                               const std::string& password_salt, std::int64_t iterations,
                               bool must_change_password = false);
    void clear_password_override(const std::string& username);
    void clear_all_password_overrides();

    // The overlay's settings record; nullopt when there is none or it does not parse.
    std::optional<Json> security_overlay();
    void set_security_overlay(const Json& settings);
    void clear_security_overlay();

    // A run-time save: the overlay written and every override deleted, in one transaction.
    void replace_overlay_clearing_overrides(const Json& settings);
    // A restore: the overlay and every override deleted, in one transaction.
    void clear_overlay_and_overrides();

    // The connection (tests).
    SqliteDb& db() { return db_; }

private:
    SqliteDb db_;
};

}  // namespace orva
