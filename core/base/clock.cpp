/*
 * Supplies the process-wide time readings and turns time points into text or seconds. Callers hold
 * a forwarding object that looks up the installed clock under a mutex on each reading, so a
 * replacement takes effect at once for everyone. The UTC texts share one path: the time point is
 * split into calendar fields by floor division, then written out with zero padding. The log stamp
 * takes its fields from the local time zone instead and joins the same path at the writing step.
 * Replacements must be undone in reverse order, since each restores what it found.
 */
#include "core/base/clock.h"

#include <charconv>
#include <ctime>

namespace orva {

namespace {

using std::chrono::microseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

class SystemClock : public Clock {
public:
    system_clock::time_point now() const override { return system_clock::now(); }
    std::chrono::steady_clock::time_point monotonic() const override {
        return std::chrono::steady_clock::now();
    }
};

// The current process clock. Immortal, so threads that outlive main can still read it.
struct ClockSlot {
    std::mutex mutex;
    std::shared_ptr<Clock> system = std::make_shared<SystemClock>();
    // Initialised from the member above, so the declaration order of these two matters.
    std::shared_ptr<Clock> current = system;
};

ClockSlot& slot() {
    static ClockSlot* instance = new ClockSlot;
    return *instance;
}

// Returns a copy of the pointer, so the clock stays alive while it is read outside the lock, even
// if another thread replaces it meanwhile.
std::shared_ptr<Clock> current_clock() {
    ClockSlot& s = slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.current;
}

// What clock() hands out: forwards each reading to the clock installed at that moment,
// so a reference kept across a ScopedClock never dangles.
class ProcessClock : public Clock {
public:
    system_clock::time_point now() const override { return current_clock()->now(); }
    std::chrono::steady_clock::time_point monotonic() const override {
        return current_clock()->monotonic();
    }
};

struct Civil {
    std::int64_t year;
    int month, day, hour, minute, second;
    std::int64_t micros;  // 0 .. 999999
};

// Proleptic Gregorian date of a day count since 1970-01-01 (H. Hinnant's civil_from_days).
void civil_from_days(std::int64_t z, std::int64_t& y, int& m, int& d) {
    // Counts from 1 March of year 0, which puts the leap day at the end of a year. Day 0 becomes
    // 719468: era 4, day 135080 of the era, year 369 of it, day 306 of that year, month index 10,
    // hence 1 January. January and February belong to the next civil year, so 369 + 1600 + 1 gives
    // 1970.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

// Rounds towards minus infinity where plain division rounds towards zero: -1 by 86400 gives -1,
// not 0. Times before 1970 need this to keep their remainders non-negative.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

Civil utc_civil(system_clock::time_point at) {
    // One microsecond before the epoch gives second -1 with 999999 micros, then day -1 with 86399
    // seconds left: 1969-12-31 23:59:59.999999.
    const std::int64_t us = std::chrono::floor<microseconds>(at.time_since_epoch()).count();
    const std::int64_t total_seconds = floor_div(us, 1000000);
    Civil c{};
    c.micros = us - total_seconds * 1000000;
    const std::int64_t days = floor_div(total_seconds, 86400);
    const std::int64_t rest = total_seconds - days * 86400;
    civil_from_days(days, c.year, c.month, c.day);
    c.hour = static_cast<int>(rest / 3600);
    c.minute = static_cast<int>(rest / 60 % 60);
    c.second = static_cast<int>(rest % 60);
    return c;
}

// Appends `value` in decimal, zero-padded to `width` digits (sign in front).
void put(std::string& out, std::int64_t value, int width) {
    if (value < 0) {
        out += '-';
        value = -value;
    }
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    // The width is a minimum: 7 at width 2 becomes "07", while a longer number is written in full.
    for (int n = static_cast<int>(end - buffer); n < width; ++n) out += '0';
    out.append(buffer, end);
}

std::string date_time(const Civil& c, char separator) {
    std::string out;
    out.reserve(32);
    put(out, c.year, 4);
    out += '-';
    put(out, c.month, 2);
    out += '-';
    put(out, c.day, 2);
    out += separator;
    put(out, c.hour, 2);
    out += ':';
    put(out, c.minute, 2);
    out += ':';
    put(out, c.second, 2);
    return out;
}

}  // namespace

const Clock& clock() {
    static const ProcessClock* instance = new ProcessClock;
    return *instance;
}

ScopedClock::ScopedClock(std::shared_ptr<Clock> replacement) {
    ClockSlot& s = slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    previous_ = s.current;
    s.current = replacement ? std::move(replacement) : s.system;
}

ScopedClock::~ScopedClock() {
    ClockSlot& s = slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Puts back the saved clock without checking which one is installed, so scopes ended out of
    // order would bring back a replaced clock.
    s.current = std::move(previous_);
}

// The monotonic reading starts at its own zero, whatever the wall start.
ManualClock::ManualClock(system_clock::time_point start) : wall_(start) {}

system_clock::time_point ManualClock::now() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return wall_;
}

std::chrono::steady_clock::time_point ManualClock::monotonic() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mono_;
}

void ManualClock::advance(microseconds step) {
    std::lock_guard<std::mutex> lock(mutex_);
    wall_ += step;
    mono_ += step;
}

void ManualClock::set(system_clock::time_point at) {
    std::lock_guard<std::mutex> lock(mutex_);
    wall_ = at;
}

std::string iso_utc(system_clock::time_point at, bool always_fraction) {
    const Civil c = utc_civil(at);
    std::string out = date_time(c, 'T');
    if (c.micros != 0 || always_fraction) {
        out += '.';
        put(out, c.micros, 6);
    }
    out += "+00:00";
    return out;
}

std::string utc_now_iso() { return iso_utc(clock().now()); }

std::string iso_utc_z(system_clock::time_point at) {
    return date_time(utc_civil(at), 'T') + "Z";
}

std::string utc_now_iso_z() { return iso_utc_z(clock().now()); }

double epoch_seconds(system_clock::time_point at) {
    // Whole microseconds fit a double exactly; one division then rounds correctly
    // (1704164645.25, not 1704164645.2499998).
    const auto us = std::chrono::floor<std::chrono::microseconds>(at.time_since_epoch()).count();
    return static_cast<double>(us) / 1e6;
}

double epoch_now() { return epoch_seconds(clock().now()); }

std::string local_log_stamp(system_clock::time_point at) {
    const std::int64_t ms =
        std::chrono::floor<std::chrono::milliseconds>(at.time_since_epoch()).count();
    // Floored like the UTC split, so the milliseconds appended below stay within 0 to 999 before
    // 1970 too.
    const std::int64_t secs = floor_div(ms, 1000);
    const auto t = static_cast<std::time_t>(secs);
    std::tm tm{};
    Civil c{};
    if (localtime_r(&t, &tm)) {
        c.year = static_cast<std::int64_t>(tm.tm_year) + 1900;
        c.month = tm.tm_mon + 1;
        c.day = tm.tm_mday;
        c.hour = tm.tm_hour;
        c.minute = tm.tm_min;
        c.second = tm.tm_sec;
    } else {
        // Without a local conversion the stamp falls back to UTC fields, and nothing in the text
        // marks the difference.
        c = utc_civil(system_clock::time_point(seconds(secs)));
    }
    std::string out = date_time(c, ' ');
    out += ',';
    put(out, ms - secs * 1000, 3);
    return out;
}

}  // namespace orva
