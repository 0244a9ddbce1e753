// The maintenance password gate: length by code points; the record's fields and modes;
// five wrong passwords lock for 30 s (injected monotonic time) even for the right one; a
// right one resets the count; the record's own iteration count is used; a bad record is
// CORRUPT_STATE; the count and the lock carry over to a new gate (another process) with
// the lock capped at 30 s; concurrent wrong guesses all count.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "core/base/clock.h"
#include "core/base/digest.h"
#include "core/base/errors.h"
#include "runtime/maintenance/admin_gate.h"
#include "tests/runtime/maintenance/maintenance_fixture.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace orva::test {
namespace {

using namespace std::chrono_literals;
using Time = RuntimeAdminGate::MonotonicTime;

// Both are longer than the minimum of 8, so the wrong one is a plausible guess and not a malformed
// password.
constexpr const char* RIGHT = "clave-segura-1";
constexpr const char* WRONG = "otra-clave-22";

class RuntimeAdminGateTest : public ::testing::Test {
protected:
    // The members are built before this body runs, so gate_ exists before there is a record on
    // disk. The password is set through a separate, temporary gate on the same path, which means
    // gate_ has to pick it up from the file.
    RuntimeAdminGateTest() : path_(dir_.file("runtime/admin_auth.json")) {
        gate().configure_password(RIGHT);
    }
    // Each call builds a new gate on the same path, so whatever two calls have in common must have
    // gone through the files.
    RuntimeAdminGate gate() { return RuntimeAdminGate(path_, FAST_ITERATIONS); }
    // One gate object for the whole test, for the cases that count failures within a single
    // instance.
    RuntimeAdminGate& shared() { return gate_; }
    Json record() const { return parse_json(bytes_of(path_)); }
    // Writes past the gate, so a test can store records that configure_password would not produce.
    void write_record(const Json& r) const { write_file_direct(path_, pretty_json(r)); }

    // Declaration order matters: path_ is made from dir_, and gate_ from path_.
    TempDir dir_;
    std::string path_;
    RuntimeAdminGate gate_{path_, FAST_ITERATIONS};
    // An arbitrary start away from the clock's zero. Times are passed to verify, so no test has to
    // sleep through a lock.
    const Time t0_ = Time() + 1000s;
};

TEST_F(RuntimeAdminGateTest, PasswordLengthCountsCodePoints) {
    struct Case {
        const char* password;
        bool accepted;
    } cases[] = {{"1234567", false}, {"12345678", true}, {"ñññññññ", false}, {"ññññññññ", true}, {"", false}};
    // "ñ" takes two bytes in UTF-8: seven of them are 14 bytes but 7 code points and must be
    // refused, while a check on bytes would let them in. Eight of them are accepted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        // A path of its own, apart from the fixture's record; the cases share it, and each
        // accepted one replaces the password before it.
        RuntimeAdminGate g(dir_.file("len/admin_auth.json"), FAST_ITERATIONS);
        if (c.accepted) {
            EXPECT_NO_THROW(g.configure_password(c.password));
            EXPECT_EQ(g.verify(c.password, t0_).reason, "OK");
        } else {
            try {
                g.configure_password(c.password);
                ADD_FAILURE() << "accepted";
            } catch (const ValueError& e) {
                EXPECT_STREQ(e.what(), "La clave administrativa debe tener al menos 8 caracteres");
            }
        }
    }
}

TEST_F(RuntimeAdminGateTest, RecordHoldsSaltAndDigestOnly) {
    const Json r = record();
    EXPECT_EQ(r["format"], "ORVA-RUNTIME-ADMIN-AUTH");
    EXPECT_EQ(r["version"], 1);
    EXPECT_EQ(r["algorithm"], "PBKDF2-HMAC-SHA256");
    EXPECT_EQ(r["iterations"], FAST_ITERATIONS);
    const std::string salt = r["salt_hex"], digest = r["digest_hex"];
    // Two hex digits per byte: a 16-byte salt, and the 32 bytes of a SHA-256 digest below.
    EXPECT_EQ(salt.size(), 32u);
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_EQ(hex_lower(*hex_decode(salt)), salt);  // lower case
    // Derives the digest again outside the gate. It matches only if the salt went in as decoded
    // bytes and not as its hex text.
    EXPECT_EQ(digest, hex_lower(pbkdf2_hmac_sha256(RIGHT, *hex_decode(salt), FAST_ITERATIONS)));
    EXPECT_EQ(bytes_of(path_).find(RIGHT), std::string::npos);
    EXPECT_EQ(mode_of(path_), 0600u);
    // No temporary file may stay beside the record once the password is set.
    EXPECT_FALSE(fs::exists(path_ + ".tmp"));

    gate().configure_password("nueva-clave-3");  // a new salt each time
    EXPECT_NE(record()["salt_hex"], salt);
    EXPECT_EQ(gate().verify(RIGHT, t0_).reason, "INVALID_PASSWORD");
    EXPECT_EQ(gate().verify("nueva-clave-3", t0_).reason, "OK");
}

TEST_F(RuntimeAdminGateTest, FiveWrongPasswordsLockForThirtySeconds) {
    RuntimeAdminGate& g = shared();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const AdminAuthResult r = g.verify(WRONG, t0_ + i * 1s);
        EXPECT_FALSE(r.allowed);
        EXPECT_EQ(r.reason, "INVALID_PASSWORD");
    }
    const Time locked_at = t0_ + 4s;
    // Failures at 0, 1, 2 and 3 s were plain refusals; this fifth one, at 4 s, sets the lock and
    // already answers LOCKED itself.
    EXPECT_EQ(g.verify(WRONG, locked_at).reason, "LOCKED");
    // The lock is checked before the password can help, and its end is exclusive: 29999 ms is
    // still refused, 30000 ms is let in. The attempts made meanwhile don't push the end back.
    for (auto later : {0ms, 1ms, 15000ms, 29999ms}) {
        SCOPED_TRACE(later.count());
        EXPECT_EQ(g.verify(RIGHT, locked_at + later).reason, "LOCKED");
    }
    const AdminAuthResult ok = g.verify(RIGHT, locked_at + 30s);
    EXPECT_TRUE(ok.allowed);
    EXPECT_EQ(ok.reason, "OK");
    // The count started again: four more wrong ones do not lock.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g.verify(WRONG, locked_at + 31s).reason, "INVALID_PASSWORD");
    EXPECT_EQ(mode_of(g.lock_state_path()), 0600u);
}

TEST_F(RuntimeAdminGateTest, RightPasswordResetsTheCount) {
    RuntimeAdminGate& g = shared();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(g.verify(WRONG, t0_).reason, "INVALID_PASSWORD");
    EXPECT_EQ(g.verify(RIGHT, t0_).reason, "OK");
    // Without the reset these would be failures 4 to 7, and the second of them would already lock.
    // With it, the lock comes on the fifth failure after the right password.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g.verify(WRONG, t0_).reason, "INVALID_PASSWORD");
    EXPECT_EQ(g.verify(WRONG, t0_).reason, "LOCKED");
}

TEST_F(RuntimeAdminGateTest, RecordIsVerifiedWithItsOwnIterationCount) {
    Json r = record();
    const std::string salt = *hex_decode(r["salt_hex"].get<std::string>());
    r["iterations"] = 1234;
    // The digest has to be made again with 1234 rounds, because the stored one belongs to the
    // fixture's count and would no longer match.
    r["digest_hex"] = hex_lower(pbkdf2_hmac_sha256(RIGHT, salt, 1234));
    write_record(r);
    RuntimeAdminGate default_count(path_);  // writes 240000, reads what the record says
    EXPECT_EQ(default_count.verify(RIGHT, t0_).reason, "OK");
    EXPECT_EQ(default_count.verify(WRONG, t0_).reason, "INVALID_PASSWORD");
}

TEST_F(RuntimeAdminGateTest, FullIterationCount) {
    // No count is given here, so configure_password has to write the default of 240000 and verify
    // has to work at that full cost.
    RuntimeAdminGate g(dir_.file("full/admin_auth.json"));
    g.configure_password(RIGHT);
    EXPECT_EQ(parse_json(bytes_of(g.record_path()))["iterations"], 240000);
    EXPECT_EQ(g.verify(RIGHT, t0_).reason, "OK");
    EXPECT_EQ(g.verify(WRONG, t0_).reason, "INVALID_PASSWORD");
}

TEST_F(RuntimeAdminGateTest, MissingIterationCountMeansTheDefault) {
    Json r = record();
    r.erase("iterations");
    // The digest is made with 240000 rounds while gate() is built with FAST_ITERATIONS. The
    // password passes because a missing count falls back to the fixed default, not to the count
    // the gate was given.
    r["digest_hex"] = hex_lower(pbkdf2_hmac_sha256(RIGHT, *hex_decode(r["salt_hex"].get<std::string>()), 240000));
    write_record(r);
    EXPECT_EQ(gate().verify(RIGHT, t0_).reason, "OK");
}

TEST_F(RuntimeAdminGateTest, NotConfiguredAndCorruptRecords) {
    RuntimeAdminGate none(dir_.file("none/admin_auth.json"), FAST_ITERATIONS);
    EXPECT_FALSE(none.is_configured());
    EXPECT_EQ(none.verify(RIGHT, t0_).reason, "NOT_CONFIGURED");
    EXPECT_TRUE(gate().is_configured());

    const Json good = record();
    // A case either edits a copy of the good record or, when edit is null, replaces the whole file
    // with text.
    struct Case {
        const char* name;
        std::function<void(Json&)> edit;
        const char* text;
    } cases[] = {
        {"salt not hex", [](Json& r) { r["salt_hex"] = "zz" + r["salt_hex"].get<std::string>().substr(2); }, nullptr},
        {"digest odd length", [](Json& r) { r["digest_hex"] = r["digest_hex"].get<std::string>().substr(1); }, nullptr},
        {"digest too short", [](Json& r) { r["digest_hex"] = "abcd"; }, nullptr},
        {"no salt", [](Json& r) { r.erase("salt_hex"); }, nullptr},
        {"no digest", [](Json& r) { r.erase("digest_hex"); }, nullptr},
        {"salt a number", [](Json& r) { r["salt_hex"] = 12; }, nullptr},
        {"iterations 0", [](Json& r) { r["iterations"] = 0; }, nullptr},
        {"iterations negative", [](Json& r) { r["iterations"] = -5; }, nullptr},
        {"iterations text", [](Json& r) { r["iterations"] = "1000"; }, nullptr},
        {"iterations real", [](Json& r) { r["iterations"] = 1000.5; }, nullptr},
        {"other algorithm", [](Json& r) { r["algorithm"] = "MD5"; }, nullptr},
        {"not JSON", nullptr, "{\"salt_hex\": "},
        {"a list", nullptr, "[]"},
        {"empty file", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.edit) {
            Json r = good;
            c.edit(r);
            write_record(r);
        } else {
            write_file_direct(path_, c.text);
        }
        // The right password is used throughout, so the refusal comes from the record. These
        // answers must not count as failures either: there are more than five cases, and a lock
        // would turn the later ones into LOCKED.
        EXPECT_EQ(gate().verify(RIGHT, t0_).reason, "CORRUPT_STATE");
    }
    // With the good record back, the password works at once, so the bad ones left nothing behind.
    write_record(good);
    EXPECT_EQ(gate().verify(RIGHT, t0_).reason, "OK");
}

TEST_F(RuntimeAdminGateTest, CountAndLockCarryOverToANewGate) {
    {
        // The scope destroys the first gate before the second is built, leaving the files as the
        // only carrier of the count: 3 failures here, the fourth and fifth below.
        RuntimeAdminGate first = gate();
        for (int i = 0; i < 3; ++i) EXPECT_EQ(first.verify(WRONG, t0_).reason, "INVALID_PASSWORD");
    }
    RuntimeAdminGate second = gate();  // as after a restart of the front end
    EXPECT_EQ(second.verify(WRONG, t0_).reason, "INVALID_PASSWORD");
    EXPECT_EQ(second.verify(WRONG, t0_).reason, "LOCKED");

    // A third gate, started during the lock, with its own monotonic origin.
    const Time other = Time() + 50s;
    // Its time starts at 50 s while the lock was set at 1000 s on the other gate's time. A stored
    // monotonic deadline of 1030 s would hold far too long here, so the remaining wait has to be
    // carried over to the new origin, and 30 s later it is over.
    RuntimeAdminGate third = gate();
    EXPECT_EQ(third.verify(RIGHT, other).reason, "LOCKED");
    EXPECT_EQ(third.verify(RIGHT, other + 30s).reason, "OK");
    // The successful login is written back, so a later gate starts from zero as well.
    EXPECT_EQ(parse_json(bytes_of(third.lock_state_path()))["failures"], 0);
}

TEST_F(RuntimeAdminGateTest, LockFarAheadIsCappedAtThirtySeconds) {
    for (int i = 0; i < 5; ++i) shared().verify(WRONG, t0_);
    Json state = parse_json(bytes_of(shared().lock_state_path()));
    // The stored end of the lock is wall-clock time in seconds, which is why it can lie an hour
    // ahead.
    state["locked_until"] = epoch_now() + 3600.0;  // a clock set back, or an edited file
    write_file_direct(shared().lock_state_path(), pretty_json(state));
    // A new gate has just the file to go by. It still honours the lock, but for 30 s at most and
    // not for the 3600 s written there.
    RuntimeAdminGate fresh = gate();
    EXPECT_EQ(fresh.verify(RIGHT, t0_).reason, "LOCKED");
    EXPECT_EQ(fresh.verify(RIGHT, t0_ + 30s).reason, "OK");
}

TEST_F(RuntimeAdminGateTest, ConcurrentWrongGuessesAllCount) {
    RuntimeAdminGate& g = shared();
    std::vector<std::thread> threads;
    // All four threads use the same gate, so their updates of the count compete.
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { g.verify(WRONG, t0_); });
    for (auto& t : threads) t.join();
    // The joins come first, which makes this the fifth failure. If two threads had overwritten
    // each other's count, it would answer INVALID_PASSWORD.
    EXPECT_EQ(g.verify(WRONG, t0_).reason, "LOCKED");
}

}  // namespace
}  // namespace orva::test
