// The machine-wide maintenance password: a salted PBKDF2-HMAC-SHA256 record and a lock-out
// after five consecutive wrong passwords.
//
// Record "admin_auth.json" (runtime folder, 0600; 2-space indent, UTF-8, no final line feed):
//   {format "ORVA-RUNTIME-ADMIN-AUTH", version 1, algorithm "PBKDF2-HMAC-SHA256",
//    iterations (240000 when written; 240000 when missing on read), salt_hex (16 random
//    bytes, 32 lower-case hex digits), digest_hex (32 bytes, 64 hex digits)}
// The password itself is never stored. The gate is configured exactly when the file exists:
// whoever can delete it can set a new first password, so the runtime folder must be
// writable by administrators only.
//
// Lock-out state "admin_auth_lock.json" beside the record (0600, written atomically):
//   {format "ORVA-RUNTIME-ADMIN-AUTH-LOCK", version 1, failures (consecutive wrong
//    passwords), locked_until (wall-clock epoch seconds, 0 when not locked)}
// Every verification reads it, so a new gate or another process keeps counting. A lock
// found there (set by someone else) is taken over as at most 30 s from now; from then on
// the gate times it on the caller's monotonic `now`. An unreadable file counts as none.
//
// Thread-safe: one verification at a time per gate (the derivation runs under the mutex).
// A verification costs a full 240000-iteration derivation: never call it on a GUI thread.
#pragma once
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace orva {

inline constexpr const char* ADMIN_AUTH_FORMAT = "ORVA-RUNTIME-ADMIN-AUTH";
inline constexpr const char* ADMIN_AUTH_LOCK_FORMAT = "ORVA-RUNTIME-ADMIN-AUTH-LOCK";
inline constexpr const char* ADMIN_AUTH_ALGORITHM = "PBKDF2-HMAC-SHA256";

struct AdminAuthResult {
    bool allowed = false;
    std::string reason;  // "OK", "LOCKED", "NOT_CONFIGURED", "CORRUPT_STATE", "INVALID_PASSWORD"
};

class RuntimeAdminGate {
public:
    static constexpr int ITERATIONS = 240000;
    static constexpr int SALT_BYTES = 16;
    static constexpr int DIGEST_BYTES = 32;
    static constexpr int MIN_PASSWORD_LENGTH = 8;  // code points
    static constexpr int MAX_FAILURES = 5;
    static constexpr double LOCK_SECONDS = 30.0;

    using MonotonicTime = std::chrono::steady_clock::time_point;

    // `iterations`: the count written into new records (tests use fewer).
    explicit RuntimeAdminGate(std::string record_path, int iterations = ITERATIONS);

    bool is_configured() const;
    // Sets or replaces the password. ValueError "La clave administrativa debe tener al
    // menos 8 caracteres" for a shorter one; IoError when the record cannot be written
    // (the previous record stays).
    void configure_password(const std::string& password);
    AdminAuthResult verify(const std::string& password, MonotonicTime now);

    const std::string& record_path() const { return record_path_; }
    std::string lock_state_path() const;

private:
    struct SharedState {
        int failures = 0;
        double locked_until = 0;  // wall-clock epoch seconds
    };
    std::optional<SharedState> read_shared() const;
    void write_shared(const SharedState& state);
    void take_over_shared(MonotonicTime now);

    std::string record_path_;
    int iterations_;
    std::mutex mutex_;
    int failures_ = 0;
    std::optional<MonotonicTime> locked_until_;
    std::optional<double> known_lock_;  // the shared lock this gate set or already took over
};

}  // namespace orva
