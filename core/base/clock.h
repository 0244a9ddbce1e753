// Time: the wall clock behind an injectable Clock, UTC ISO texts and the log stamp.
#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace orva {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
    virtual std::chrono::steady_clock::time_point monotonic() const = 0;
};

// The process clock (the system clock unless a test replaced it).
const Clock& clock();

// Replaces the process clock for the lifetime of the object (tests); a null replacement
// installs the system clock. Scopes nest.
class ScopedClock {
public:
    explicit ScopedClock(std::shared_ptr<Clock> replacement);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
private:
    std::shared_ptr<Clock> previous_;
};

// A clock that moves only when told to. Thread-safe. `advance` moves both readings;
// `set` moves only the wall reading (the monotonic one never goes back).
class ManualClock : public Clock {
public:
    explicit ManualClock(std::chrono::system_clock::time_point start = {});
    std::chrono::system_clock::time_point now() const override;
    std::chrono::steady_clock::time_point monotonic() const override;
    void advance(std::chrono::microseconds step);
    void set(std::chrono::system_clock::time_point at);
private:
    mutable std::mutex mutex_;
    std::chrono::system_clock::time_point wall_;
    std::chrono::steady_clock::time_point mono_;
};

// "YYYY-MM-DDTHH:MM:SS.ffffff+00:00"; the fraction is left out when it is zero, unless
// always_fraction asks for the six digits every time.
std::string iso_utc(std::chrono::system_clock::time_point at, bool always_fraction = false);
std::string utc_now_iso();
// "YYYY-MM-DDTHH:MM:SSZ", whole seconds.
std::string iso_utc_z(std::chrono::system_clock::time_point at);
std::string utc_now_iso_z();
// Seconds since the epoch as a real.
double epoch_seconds(std::chrono::system_clock::time_point at);
double epoch_now();
// Local time "YYYY-MM-DD HH:MM:SS,mmm" (log lines).
std::string local_log_stamp(std::chrono::system_clock::time_point at);

}  // namespace orva
