/*
 * Checks a password against a salted PBKDF2 record on disk and limits guessing with a lock-out
 * shared through a second file. A verification merges the shared state into the gate's own
 * counters, tests the lock, loads the record, derives the key, and writes the count or lock back
 * when it changed. The gate's mutex covers that whole sequence and the writing of a new record, so
 * the private helpers for the shared state expect it to be held already.
 */
#include "runtime/maintenance/admin_gate.h"

#include <algorithm>
#include <climits>
#include <filesystem>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/digest.h"
#include "core/base/errors.h"
#include "core/base/ids.h"
#include "core/base/json.h"
#include "core/base/utf8.h"
#include "runtime/model/deployment.h"

namespace fs = std::filesystem;

namespace orva {

namespace {

AdminAuthResult result(bool allowed, const char* reason) { return {allowed, reason}; }

// The stored salt, digest and iteration count; nullopt for a record that is unreadable,
// lacks a field or holds a bad value.
struct StoredPassword {
    std::string salt;
    std::string digest;
    int iterations = RuntimeAdminGate::ITERATIONS;
};

std::optional<StoredPassword> read_record(const std::string& path) {
    try {
        const auto text = read_file_bytes(path);
        if (!text) return std::nullopt;
        const Json record = parse_json(*text);
        if (!record.is_object()) return std::nullopt;
        auto salt = record.find("salt_hex");
        auto digest = record.find("digest_hex");
        if (salt == record.end() || !salt->is_string() || digest == record.end() || !digest->is_string())
            return std::nullopt;
        auto algorithm = record.find("algorithm");
        // An absent algorithm is accepted, but a different one is refused because verify() can
        // derive only this one.
        if (algorithm != record.end() && (!algorithm->is_string() || algorithm->get<std::string>() != ADMIN_AUTH_ALGORITHM))
            return std::nullopt;
        StoredPassword stored;
        auto iterations = record.find("iterations");
        if (iterations != record.end()) {
            if (!iterations->is_number_integer()) return std::nullopt;
            const auto count = iterations->get<std::int64_t>();
            // Checked as 64 bits before the narrowing: 2147483648 would not fit an int, and a
            // count of zero or less is no usable derivation.
            if (count <= 0 || count > INT_MAX) return std::nullopt;
            stored.iterations = static_cast<int>(count);
        }
        auto salt_bytes = hex_decode(salt->get<std::string>());
        auto digest_bytes = hex_decode(digest->get<std::string>());
        // verify() derives as many bytes as the stored digest holds, so a shorter digest would be
        // compared on fewer bytes; only exactly 32 bytes pass.
        if (!salt_bytes || salt_bytes->empty() || !digest_bytes ||
            digest_bytes->size() != static_cast<std::size_t>(RuntimeAdminGate::DIGEST_BYTES))
            return std::nullopt;
        stored.salt = std::move(*salt_bytes);
        stored.digest = std::move(*digest_bytes);
        return stored;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::chrono::steady_clock::duration seconds(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

}  // namespace

RuntimeAdminGate::RuntimeAdminGate(std::string record_path, int iterations)
    : record_path_(std::move(record_path)), iterations_(iterations > 0 ? iterations : ITERATIONS) {}

std::string RuntimeAdminGate::lock_state_path() const {
    return (fs::path(record_path_).parent_path() / "admin_auth_lock.json").string();
}

bool RuntimeAdminGate::is_configured() const {
    std::error_code ec;
    return fs::exists(record_path_, ec);
}

void RuntimeAdminGate::configure_password(const std::string& password) {
    if (utf8_length(password) < static_cast<std::size_t>(MIN_PASSWORD_LENGTH))
        throw ValueError("La clave administrativa debe tener al menos 8 caracteres");
    const std::string salt = secure_random_bytes(SALT_BYTES);
    const std::string digest = pbkdf2_hmac_sha256(password, salt, iterations_, DIGEST_BYTES);
    Json record = Json::object();
    record["format"] = ADMIN_AUTH_FORMAT;
    record["version"] = 1;
    record["algorithm"] = ADMIN_AUTH_ALGORITHM;
    record["iterations"] = iterations_;
    record["salt_hex"] = hex_lower(salt);
    record["digest_hex"] = hex_lower(digest);
    AtomicWriteOptions options;
    options.naming = TempNaming::FixedSuffix;
    options.owner_only = true;
    // Taken only after the slow derivation, so a verification in this gate waits just for the
    // write and never sees the record change halfway through.
    std::lock_guard<std::mutex> guard(mutex_);
    atomic_write_file(record_path_, pretty_json(record), options);
}

std::optional<RuntimeAdminGate::SharedState> RuntimeAdminGate::read_shared() const {
    try {
        const auto text = read_file_bytes(lock_state_path());
        if (!text) return std::nullopt;
        const Json state = parse_json(*text);
        if (!state.is_object() || state.value("format", std::string()) != ADMIN_AUTH_LOCK_FORMAT) return std::nullopt;
        SharedState out;
        const Json failures = state.value("failures", Json(0));
        const Json until = state.value("locked_until", Json(0));
        if (!failures.is_number_integer() || !until.is_number()) return std::nullopt;
        // Kept within 0 to 4: a stored 9 becomes 4, so the next wrong password locks, and a stored
        // -3 becomes 0 and grants no extra attempts.
        out.failures = static_cast<int>(std::clamp<std::int64_t>(failures.get<std::int64_t>(), 0, MAX_FAILURES - 1));
        out.locked_until = until.get<double>();
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void RuntimeAdminGate::write_shared(const SharedState& state) {
    Json record = Json::object();
    record["format"] = ADMIN_AUTH_LOCK_FORMAT;
    record["version"] = 1;
    record["failures"] = state.failures;
    record["locked_until"] = state.locked_until;
    try {
        atomic_json_write(lock_state_path(), record, true);
    } catch (const std::exception&) {
        // the count stays in this gate; the next write tries again
    }
}

// Adopts the count from the shared file and turns a lock it has not met before into a monotonic
// deadline. Without a readable file the gate goes on with its own count and lock.
void RuntimeAdminGate::take_over_shared(MonotonicTime now) {
    const auto shared = read_shared();
    if (!shared) return;
    failures_ = shared->failures;
    // The same lock is converted only once. Converting it at each call would stretch the wait
    // whenever the wall clock is set back, since the remaining time would grow again.
    if (shared->locked_until <= 0 || (known_lock_ && *known_lock_ == shared->locked_until)) return;
    known_lock_ = shared->locked_until;
    // The cap bounds a time far in the future: 500 s ahead still gives 30 s, while 12 s ahead
    // gives 12 s.
    const double remaining = std::min(shared->locked_until - epoch_now(), LOCK_SECONDS);
    if (remaining <= 0) return;
    const MonotonicTime until = now + seconds(remaining);
    if (!locked_until_ || *locked_until_ < until) locked_until_ = until;
}

AdminAuthResult RuntimeAdminGate::verify(const std::string& password, MonotonicTime now) {
    std::lock_guard<std::mutex> guard(mutex_);
    take_over_shared(now);
    // Tested before the derivation, so an attempt during the lock costs no key derivation and adds
    // no failure.
    if (locked_until_ && now < *locked_until_) return result(false, "LOCKED");
    if (!is_configured()) return result(false, "NOT_CONFIGURED");
    const auto stored = read_record(record_path_);
    if (!stored) return result(false, "CORRUPT_STATE");

    const std::string derived = pbkdf2_hmac_sha256(password, stored->salt, stored->iterations, stored->digest.size());
    if (constant_time_equal(derived, stored->digest)) {
        // An expired lock still counts as not clear, so the first success after it also resets the
        // shared file; a success with nothing to reset writes nothing.
        const bool was_clear = failures_ == 0 && !locked_until_;
        failures_ = 0;
        locked_until_.reset();
        if (!was_clear) write_shared({0, 0});
        return result(true, "OK");
    }
    ++failures_;
    if (failures_ >= MAX_FAILURES) {
        // The count restarts with the lock: wrong passwords 1 to 4 answer INVALID_PASSWORD, the
        // fifth LOCKED, and after 30 s there are again five attempts.
        failures_ = 0;
        locked_until_ = now + seconds(LOCK_SECONDS);
        // Remembering the wall-clock value written to the file keeps take_over_shared() from
        // treating this gate's own lock as a new one.
        known_lock_ = epoch_now() + LOCK_SECONDS;
        write_shared({0, *known_lock_});
        return result(false, "LOCKED");
    }
    write_shared({failures_, 0});
    return result(false, "INVALID_PASSWORD");
}

}  // namespace orva
