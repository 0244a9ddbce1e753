// Time texts and the replaceable process clock: the ISO forms (fraction only when not
// zero), dates before 1970 and at the ends of the clock's range, the local log stamp
// under another time zone, ManualClock readings, ScopedClock nesting and restoring.
#include "core/base/clock.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>

#include "tests/support/scoped_env.h"

namespace orva {
namespace {

using std::chrono::microseconds;
using std::chrono::system_clock;

// The implicit conversion compiles only where the clock's tick is no coarser than a microsecond.
// With 64-bit nanosecond ticks the count is multiplied by 1000, so it must stay within about
// ±9.2e15.
system_clock::time_point at_us(std::int64_t us) { return system_clock::time_point(microseconds(us)); }

// The last six digits are the fraction, so subtracting 123456 lands on a whole second and
// subtracting 123455 leaves one microsecond.
constexpr std::int64_t k20260102 = 1767323045123456;  // 2026-01-02T03:04:05.123456Z

TEST(Clock, IsoTexts) {
    // Instants before 1970 must round down, not toward zero: -1 µs is second -1 plus 999999 µs,
    // hence 23:59:59.999999. The last two rows assume 64-bit nanosecond ticks; min ends in
    // -.854775808 s, which floors to -.854776 and so shows as .145224 of the second before.
    const struct { system_clock::time_point at; const char* iso; const char* iso_z; } cases[] = {
        {at_us(k20260102), "2026-01-02T03:04:05.123456+00:00", "2026-01-02T03:04:05Z"},
        {at_us(k20260102 - 123456), "2026-01-02T03:04:05+00:00", "2026-01-02T03:04:05Z"},
        {at_us(k20260102 - 123455), "2026-01-02T03:04:05.000001+00:00", "2026-01-02T03:04:05Z"},
        {at_us(0), "1970-01-01T00:00:00+00:00", "1970-01-01T00:00:00Z"},
        {at_us(-1), "1969-12-31T23:59:59.999999+00:00", "1969-12-31T23:59:59Z"},
        {at_us(-14182940000000), "1969-07-20T20:17:40+00:00", "1969-07-20T20:17:40Z"},
        {at_us(-2208988800000000), "1900-01-01T00:00:00+00:00", "1900-01-01T00:00:00Z"},
        {at_us(1709208000000000), "2024-02-29T12:00:00+00:00", "2024-02-29T12:00:00Z"},
        {system_clock::time_point::max(), "2262-04-11T23:47:16.854775+00:00",
         "2262-04-11T23:47:16Z"},
        {system_clock::time_point::min(), "1677-09-21T00:12:43.145224+00:00",
         "1677-09-21T00:12:43Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iso);
        EXPECT_EQ(iso_utc(c.at), c.iso);
        EXPECT_EQ(iso_utc_z(c.at), c.iso_z);
    }
    // Passing true keeps the six digits even when the fraction is zero.
    EXPECT_EQ(iso_utc(at_us(k20260102 - 123456), true), "2026-01-02T03:04:05.000000+00:00");
    EXPECT_EQ(iso_utc(at_us(k20260102), true), "2026-01-02T03:04:05.123456+00:00");
}

TEST(Clock, EpochSeconds) {
    EXPECT_DOUBLE_EQ(epoch_seconds(at_us(1500000)), 1.5);
    EXPECT_DOUBLE_EQ(epoch_seconds(at_us(-250000)), -0.25);
    // The nearest double to the exact microsecond value, as a text reads back.
    EXPECT_EQ(epoch_seconds(at_us(1704164645250000)), 1704164645.25);
    // EXPECT_EQ demands the very same double, where EXPECT_DOUBLE_EQ would let a result a few
    // representable steps away pass.
    EXPECT_EQ(epoch_seconds(at_us(1704164645123456)), 1704164645.123456);
}

TEST(Clock, LocalLogStampFollowsTheTimeZone) {
    {
        test::ScopedEnv tz("TZ", "UTC");
        // localtime_r need not reread TZ by itself, so tzset must follow each change of the
        // variable.
        tzset();
        EXPECT_EQ(local_log_stamp(at_us(k20260102)), "2026-01-02 03:04:05,123");
        EXPECT_EQ(local_log_stamp(at_us(k20260102 - 123456)), "2026-01-02 03:04:05,000");
        // -1000 µs is second -1 plus 999 ms, so the milliseconds round down as well.
        EXPECT_EQ(local_log_stamp(at_us(-1000)), "1969-12-31 23:59:59,999");
    }
    {
        // A POSIX offset is what is added to local time to reach UTC, so the minus sign turns
        // 03:04 UTC into 05:04.
        test::ScopedEnv tz("TZ", "ORV-02:00");  // two hours east of UTC
        tzset();
        EXPECT_EQ(local_log_stamp(at_us(k20260102)), "2026-01-02 05:04:05,123");
    }
    // Runs after both blocks have ended their ScopedEnv, so the C library does not keep the zone
    // set inside them.
    tzset();
}

TEST(Clock, ManualClockMovesWhenTold) {
    ManualClock manual(at_us(k20260102));
    // Only differences from this reading are checked, so the monotonic starting value stays free.
    const auto mono = manual.monotonic();
    EXPECT_EQ(manual.now(), at_us(k20260102));
    manual.advance(microseconds(1500));
    EXPECT_EQ(manual.now(), at_us(k20260102 + 1500));
    EXPECT_EQ(manual.monotonic() - mono, microseconds(1500));
    manual.set(at_us(0));
    EXPECT_EQ(manual.now(), at_us(0));
    EXPECT_EQ(manual.monotonic() - mono, microseconds(1500));  // set never moves it
}

TEST(Clock, ScopedClockReplacesAndRestores) {
    const Clock& process = clock();  // a reference kept across scopes follows them
    auto outer = std::make_shared<ManualClock>(at_us(k20260102));
    {
        ScopedClock scope(outer);
        EXPECT_EQ(utc_now_iso(), "2026-01-02T03:04:05.123456+00:00");
        EXPECT_EQ(utc_now_iso_z(), "2026-01-02T03:04:05Z");
        EXPECT_DOUBLE_EQ(epoch_now(), 1767323045.123456);
        // 123456 + 876544 = 1000000 µs, which carries into second 06 and leaves no fraction to
        // print.
        outer->advance(microseconds(876544));
        EXPECT_EQ(utc_now_iso(), "2026-01-02T03:04:06+00:00");
        EXPECT_EQ(process.monotonic(), outer->monotonic());
        {
            // The test keeps no pointer to this clock, so the scope itself has to keep it alive.
            ScopedClock inner(std::make_shared<ManualClock>(at_us(0)));
            EXPECT_EQ(utc_now_iso(), "1970-01-01T00:00:00+00:00");
        }
        // Ending the inner scope must bring back the outer clock, not the system one.
        EXPECT_EQ(process.now(), outer->now());
    }
    // The two clocks are read one after the other, so a few seconds' gap is allowed rather than
    // equality.
    const auto drift = process.now() - system_clock::now();
    EXPECT_LT(std::chrono::abs(drift), std::chrono::seconds(5));
}

}  // namespace
}  // namespace orva
