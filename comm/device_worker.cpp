/*
 * Keeps one device connected and exchanges values with it on its own thread. run() goes round in
 * cycles: connect if needed, send queued writes, poll due tags, check health, pause. Other threads
 * hand in writes and stop requests through the queue under mutex_, and a driver's subscription
 * thread can leave a reconnect request under reconnect_mutex_. The worker thread alone builds and
 * tears down the driver: after a loss recover_connection() drops it and sets the time from which
 * connect_attempt() may build a new one.
 */
#include "comm/device_worker.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>

#include "comm/messages.h"
#include "comm/transport_errors.h"
#include "core/base/coerce.h"
#include "core/base/number_text.h"

namespace orva {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
namespace text = comm_text;

// The loop looks this often whether next_connect_attempt_ has been reached; the back-off itself
// can be much longer.
constexpr auto kDisconnectedPause = milliseconds(150);
constexpr auto kCyclePause = milliseconds(20);
constexpr auto kHealthInterval = std::chrono::seconds(2);
constexpr auto kStatusRepeat = std::chrono::seconds(10);
constexpr std::int64_t kMinPollMs = 50;
constexpr std::int64_t kDefaultPollMs = 500;

const char* const kGood = "GOOD";

std::string row_text(const Json& row, const char* key, const char* fallback) {
    auto it = row.find(key);
    if (it == row.end() || it->is_null()) return fallback;
    return to_text(*it);
}

std::chrono::steady_clock::duration seconds_d(double s) {
    return duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

// The reconnect base in ms: 1000 when 0, missing or not a number.
double reconnect_base_ms(const Json& reconnect_ms) {
    const double r = safe_float(reconnect_ms, 0.0);
    // A negative value passes through; backoff_delay() and recover_connection() raise it to their
    // own minimum.
    return r == 0.0 ? 1000.0 : r;
}

// Cuts a UTF-8 text to at most `max` bytes without splitting a character.
std::string utf8_prefix(const std::string& s, std::size_t max) {
    if (s.size() <= max) return s;
    // s is longer than max, so s[max] exists and is the first byte cut off. If it continues a
    // character, n steps back to that character's start: with max 15 and a two-byte character at
    // bytes 14 and 15, 14 bytes remain.
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

}  // namespace

// ---- construction and thread ------------------------------------------------------------

std::shared_ptr<DeviceWorker> DeviceWorker::create(DeviceConfig config, TagSnapshotFn fn,
                                                   WorkerCallbacks callbacks, Options options) {
    // The constructor is private, which rules out make_shared; start() needs a shared_ptr owner
    // for shared_from_this().
    return std::shared_ptr<DeviceWorker>(
        new DeviceWorker(std::move(config), std::move(fn), std::move(callbacks), options));
}

DeviceWorker::DeviceWorker(DeviceConfig config, TagSnapshotFn fn, WorkerCallbacks callbacks,
                           Options options)
    : config_(std::move(config)),
      tag_snapshot_fn_(std::move(fn)),
      callbacks_(std::move(callbacks)),
      registry_(options.registry ? options.registry : &driver_registry()),
      clock_(options.clock ? options.clock : &orva::clock()) {
    // Ids go through to_text() as a row's device_id does in tags_for_device(), which compares the
    // two as text.
    device_id_ = to_text(Json(config_.device_id));
    name_ = to_text(Json(config_.name));
    driver_id_ = to_text(Json(config_.driver));
    thread_name_ = "ORVA-" + name_;
    started_at_ = clock_->now();
    bad_cycle_threshold_ = bad_cycle_threshold(Json(config_.params));
}

DeviceWorker::~DeviceWorker() {
    // Never destroy a joinable thread: the last owner may be the thread itself.
    if (thread_.joinable()) {
        // The running thread holds a reference, so when another thread gets here run() has already
        // returned and join() is short. A thread can't join itself, hence the detach.
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

void DeviceWorker::start() {
    // The new thread needs this mutex to set finished_, so join_until() can't see a finished loop
    // before thread_ is assigned.
    std::lock_guard<std::mutex> lock(finish_mutex_);
    if (started_) return;
    started_ = true;
    auto self = shared_from_this();
    thread_ = std::thread([self] {
        self->run();
        {
            std::lock_guard<std::mutex> done(self->finish_mutex_);
            self->finished_ = true;
        }
        self->finish_cv_.notify_all();
    });
}

// While the device is disconnected the command stays queued, until a connection comes up or the
// loop ends and drops it.
void DeviceWorker::request_write(const std::string& tag_name, const Json& value, WriteTicketPtr ticket) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(Command{Command::Write, tag_name, value, std::move(ticket)});
    }
    cv_.notify_all();
}

void DeviceWorker::stop() {
    {
        // Changing the flag under mutex_ keeps pause() from testing its condition, missing the
        // change and sleeping through the notification. The Stop command marks a place in the
        // queue: run() executes nothing behind it, so later writes are dropped at the end.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_.store(true, std::memory_order_release);
        commands_.push_back(Command{Command::Stop, {}, nullptr, nullptr});
    }
    cv_.notify_all();
}

// Waits for finished_ because std::thread has no join with a time limit. After a join or detach
// thread_ is no longer joinable, so a repeated call only answers whether the loop has ended.
bool DeviceWorker::join_until(SteadyTime deadline) {
    bool done;
    {
        std::unique_lock<std::mutex> lock(finish_mutex_);
        if (!started_) return true;
        done = finish_cv_.wait_until(lock, deadline, [this] { return finished_; });
    }
    if (thread_.joinable()) {
        if (done) {
            thread_.join();
        } else {
            thread_.detach();
        }
    }
    return done;
}

bool DeviceWorker::finished() const {
    std::lock_guard<std::mutex> lock(finish_mutex_);
    return finished_;
}

void DeviceWorker::pause(milliseconds d, bool wake_on_write) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits in real time even if Options supplied another clock. The condition is tested before
    // sleeping, so a write already queued ends the pause at once when wake_on_write is set.
    cv_.wait_for(lock, d, [&] {
        if (stop_.load(std::memory_order_acquire)) return true;
        if (!wake_on_write) return false;
        for (const auto& c : commands_) {
            if (c.kind == Command::Write) return true;
        }
        return false;
    });
}

// ---- rules ---------------------------------------------------------------------------

double DeviceWorker::backoff_delay(const Json& reconnect_ms, std::int64_t failures) {
    // The delay doubles with each failure: a base of 1000 ms gives 1, 2, 4 and 8 s for failures 1
    // to 4, and the fifth would give 16 s but is cut to 15. A base under half a second counts as
    // 0.5 s.
    const double base = std::max(0.5, reconnect_base_ms(reconnect_ms) / 1000.0);
    const std::int64_t k = std::min<std::int64_t>(4, std::max<std::int64_t>(0, failures - 1));
    return std::min(15.0, base * std::ldexp(1.0, static_cast<int>(k)));
}

std::int64_t DeviceWorker::poll_period_ms(const Json& tag_poll_ms, const Json& device_poll_ms) {
    std::int64_t p = safe_int(tag_poll_ms, 0);
    // 0 means not set. Tag 0 with device 20 gives 20, raised to 50; a negative tag value doesn't
    // fall back to the device's and also ends at 50.
    if (p == 0) p = safe_int(device_poll_ms, 0);
    if (p == 0) p = kDefaultPollMs;
    return std::max(kMinPollMs, p);
}

std::int64_t DeviceWorker::bad_cycle_threshold(const Json& params) {
    Json raw = nullptr;
    if (params.is_object()) {
        auto it = params.find("bad_cycles_before_reconnect");
        if (it != params.end()) raw = *it;
    }
    std::int64_t n = safe_int(raw, 0);
    if (n == 0) return 2;
    return std::max<std::int64_t>(1, n);
}

// ---- statistics and reports ----------------------------------------------------------

Json DeviceWorker::stats() const {
    Json s = Json::object();
    s["read_count"] = read_count_.load();
    s["write_count"] = write_count_.load();
    s["error_count"] = error_count_.load();
    const auto up = clock_->now() - started_at_;
    // The system clock can be set back to before the start; uptime then shows 0 instead of a
    // negative number.
    s["uptime_s"] = static_cast<std::int64_t>(
        std::max<std::int64_t>(0, duration_cast<std::chrono::seconds>(up).count()));
    s["subscription"] = subscription_active_.load();
    s["connect_failures"] = connect_failures_.load();
    s["reconnect_count"] = reconnect_count_.load();
    s["consecutive_bad_cycles"] = consecutive_bad_cycles_.load();
    const std::int64_t good = last_good_io_ns_.load(std::memory_order_acquire);
    // kNever must be caught first, as subtracting INT64_MIN from now_ns would overflow. A real age
    // is rounded to hundredths: 1.238 s becomes 1.24.
    if (good == kNever) {
        s["last_good_io_age_s"] = nullptr;
    } else {
        const std::int64_t now_ns =
            duration_cast<nanoseconds>(now().time_since_epoch()).count();
        const double age = std::max(0.0, static_cast<double>(now_ns - good) / 1e9);
        s["last_good_io_age_s"] = std::round(age * 100.0) / 100.0;
    }
    return s;
}

// For the worker thread only, as the last_status_ fields have no lock. A suppressed repeat doesn't
// move last_status_emit_, so an unchanged status still gets through once 10 s have passed since
// the last one sent.
void DeviceWorker::emit_status(const std::string& state, const std::string& message, bool forced) {
    const SteadyTime t = now();
    if (!forced && last_status_emit_ && state == last_status_state_ &&
        message == last_status_message_ && t - *last_status_emit_ < kStatusRepeat) {
        return;
    }
    last_status_state_ = state;
    last_status_message_ = message;
    last_status_emit_ = t;
    if (callbacks_.status) callbacks_.status(device_id_, state, message, stats());
    flush();
}

void DeviceWorker::emit_tag(const std::string& name, const DriverValue& v, bool write_result) {
    if (callbacks_.tag) callbacks_.tag(name, v.value, v.quality, v.timestamp, v.error, write_result);
}

void DeviceWorker::flush() {
    if (callbacks_.flush) callbacks_.flush();
}

// Also ends a run of bad cycles, so a good write between two failing polls starts the count over.
// Subscription values can bring a driver's thread here, hence the atomics.
void DeviceWorker::mark_good_io() {
    last_good_io_ns_.store(duration_cast<nanoseconds>(now().time_since_epoch()).count(),
                           std::memory_order_release);
    consecutive_bad_cycles_.store(0);
}

// ---- the loop ------------------------------------------------------------------------

void DeviceWorker::run() {
    // Linux refuses thread names longer than 15 bytes plus the terminating zero, so the name is
    // cut first.
    pthread_setname_np(pthread_self(), utf8_prefix(thread_name_, 15).c_str());
    emit_status(text::STARTING, "");
    while (!stop_requested()) {
        if (!connected_) {
            connect_attempt();
            if (!connected_) {
                // Writes stay queued while disconnected; waking for them here would end each pause
                // at once and make the loop spin.
                pause(kDisconnectedPause, false);
                continue;
            }
        }

        std::deque<Command> batch;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Commands are moved out under the lock but executed after its release, so a slow
            // device doesn't block request_write().
            while (!commands_.empty() && commands_.front().kind != Command::Stop) {
                batch.push_back(std::move(commands_.front()));
                commands_.pop_front();
            }
        }
        for (const Command& c : batch) {
            if (c.kind == Command::Write) handle_write(c);
        }
        if (!batch.empty()) flush();

        if (stop_requested()) break;

        std::string reason;
        // A failed write or subscription value only leaves a request. It is acted on here, on the
        // thread that owns the driver, before the next poll.
        if (take_reconnect(&reason)) {
            recover_connection(reason);
            pause(kCyclePause, false);
            continue;
        }

        // A lost connection shows up here as an exception or as a request left by
        // observe_results(); both end in recover_connection().
        try {
            poll();
            health_check();
            if (take_reconnect(&reason)) recover_connection(reason);
        } catch (const std::exception& e) {
            recover_connection(e.what());
        } catch (...) {
            recover_connection(text::UNKNOWN_ERROR);
        }
        flush();
        pause(kCyclePause, true);
    }
    safe_disconnect();
    // Writes still queued will not be performed.
    std::deque<Command> left;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapping the queue out lets the drop callbacks run without mutex_, so one that calls
        // back into the worker doesn't deadlock.
        left.swap(commands_);
    }
    for (const Command& c : left) {
        if (c.kind == Command::Write) drop_write(c, text::WRITE_DROPPED_STOP);
    }
    emit_status(text::STOPPED, "");
}

bool DeviceWorker::connect_attempt() {
    const SteadyTime t = now();
    if (t < next_connect_attempt_) return false;
    const std::int64_t failures = connect_failures_.load();
    emit_status(text::CONNECTING,
                failures == 0 ? std::string(text::CONNECTING_FIRST) : text::connecting_retry(failures + 1));

    DriverClassPtr cls = registry_->get(driver_id_);
    if (!cls) {
        emit_status(text::ERROR_STATE, text::driver_not_registered(driver_id_));
        return false;
    }
    // A class without a dependency check counts as ready; a check that throws a std::exception
    // counts as not ready, with its text as the detail.
    DependencyStatus dep{true, ""};
    try {
        if (cls->dependency_status) dep = cls->dependency_status();
    } catch (const std::exception& e) {
        dep = {false, e.what()};
    }
    if (!dep.ok) {
        emit_status(text::MISSING_DRIVER, dep.detail);
        return false;
    }

    std::string failure;
    try {
        // Each attempt builds a new driver from the current config_. The hook is set before
        // connect(), so parameters changed while connecting are kept in config_ for the next
        // driver.
        driver_ = cls->create(config_);
        driver_->set_params_hook([this](const Json& params) {
            config_.params = params;
            if (callbacks_.params) callbacks_.params(device_id_, params);
        });
        driver_->connect();
        connected_ = driver_->is_connected();
        // Throwing sends an unconfirmed connection down the same path as a failed connect(): count
        // it, tear down, back off.
        if (!connected_) throw Error(text::NOT_CONFIRMED);
        start_subscription_if_requested();
        last_health_check_ = now();
        connect_failures_.store(0);
        consecutive_bad_cycles_.store(0);
        next_connect_attempt_ = SteadyTime{};
        take_reconnect(nullptr);
        // With no entries left, each tag counts as due in the first poll after connecting.
        last_poll_.clear();
        mark_good_io();
        emit_status(text::CONNECTED, subscription_active_.load() ? text::ACQUISITION_SUBSCRIPTION
                                                                 : text::ACQUISITION_POLLING);
        return true;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = text::UNKNOWN_ERROR;
    }
    connected_ = false;
    error_count_.fetch_add(1);
    const std::int64_t failed = connect_failures_.fetch_add(1) + 1;
    safe_disconnect();
    const double delay = backoff_delay(Json(config_.reconnect_ms), failed);
    next_connect_attempt_ = now() + seconds_d(delay);
    emit_status(text::ERROR_STATE, text::retry_in(failure, format_fixed(delay, 1)), true);
    return false;
}

// Another mode, no tags, a refusal by the driver or an exception while starting leaves
// subscription_active_ false. The connection still stands, and poll() reads the tags instead.
void DeviceWorker::start_subscription_if_requested() {
    const Json params = Json(config_.params);
    Json mode = "polling";
    Json sub_ms = 250;
    if (params.is_object()) {
        mode = params.value("mode", Json("polling"));
        if (params.contains("subscription_ms")) sub_ms = params["subscription_ms"];
    }
    if (lower_text(mode) != "subscription") {
        subscription_active_.store(false);
        return;
    }
    TagSnapshotPtr snap = tag_snapshot_fn_ ? tag_snapshot_fn_() : TagSnapshot::empty();
    std::vector<SubscriptionItem> items;
    for (const DeviceTag& t : tags_for_device(*snap)) {
        const Json& row = **t.row;
        items.push_back(SubscriptionItem{*t.name, row_text(row, "address", ""),
                                         row_text(row, "type", "REAL"), row});
    }
    if (items.empty()) {
        subscription_active_.store(false);
        return;
    }
    try {
        // The interval has to fit an int: -5 becomes 0 and 3000000000 becomes 2147483647.
        const std::int64_t publishing = whole_strict(sub_ms, "subscription_ms");
        const bool ok = driver_->start_subscription(
            items,
            [this](const std::string& n, const Json& v, const std::string& q, const std::string& ts,
                   const std::string& e) { subscription_value(n, v, q, ts, e); },
            static_cast<int>(clamp_int(publishing, 0, 2147483647)));
        subscription_active_.store(ok);
    } catch (...) {
        subscription_active_.store(false);
    }
}

// May run on the driver's own thread, so it leaves the driver alone and asks for a reconnect
// instead of doing it. One transport error is enough here, whereas polling waits for
// bad_cycle_threshold_ bad cycles.
void DeviceWorker::subscription_value(const std::string& tag_name, const Json& value,
                                      const std::string& quality, const std::string& timestamp,
                                      const std::string& error) {
    read_count_.fetch_add(1);
    if (quality != kGood) {
        error_count_.fetch_add(1);
        if (is_transport_error(error)) request_reconnect(error);
    } else {
        mark_good_io();
    }
    if (callbacks_.tag) callbacks_.tag(tag_name, value, quality, timestamp, error, false);
    flush();
}

void DeviceWorker::recover_connection(const std::string& reason) {
    error_count_.fetch_add(1);
    reconnect_count_.fetch_add(1);
    // Sent before the counters are reset, so the statistics still show the bad cycles that led
    // here.
    emit_status(text::DISCONNECTED, reason.empty() ? std::string(text::CONNECTION_LOST) : reason, true);
    safe_disconnect();
    take_reconnect(nullptr);
    consecutive_bad_cycles_.store(0);
    // At least one failure is kept on the count, so the next attempt is announced as a retry. If
    // it fails too, it is number 2 and waits twice the base delay.
    connect_failures_.store(std::max<std::int64_t>(1, connect_failures_.load()));
    const double wait =
        std::max(0.25, reconnect_base_ms(Json(config_.reconnect_ms)) / 1000.0);
    next_connect_attempt_ = now() + seconds_d(wait);
}

// Separate try blocks let disconnect() run even if stop_subscription() throws, and the driver is
// destroyed either way. Without a driver only the flags are reset, so repeated calls are fine.
void DeviceWorker::safe_disconnect() {
    if (driver_) {
        try {
            driver_->stop_subscription();
        } catch (...) {
        }
        try {
            driver_->disconnect();
        } catch (...) {
        }
        driver_.reset();
    }
    connected_ = false;
    subscription_active_.store(false);
}

void DeviceWorker::request_reconnect(const std::string& reason) {
    {
        // Reason and flag change together under the lock; a later request replaces the reason of
        // one not yet taken.
        std::lock_guard<std::mutex> lock(reconnect_mutex_);
        reconnect_reason_ = reason.empty() ? std::string(text::LOSS_DETECTED) : reason;
        reconnect_requested_.store(true, std::memory_order_release);
    }
}

// The first test spares the lock when nothing is pending; the second decides. A null reason just
// discards the request.
bool DeviceWorker::take_reconnect(std::string* reason) {
    if (!reconnect_requested_.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> lock(reconnect_mutex_);
    if (!reconnect_requested_.load(std::memory_order_relaxed)) return false;
    if (reason) *reason = reconnect_reason_;
    reconnect_reason_.clear();
    reconnect_requested_.store(false, std::memory_order_release);
    return true;
}

// The entries point into snap, so the caller must hold its TagSnapshotPtr while using them.
std::vector<DeviceWorker::DeviceTag> DeviceWorker::tags_for_device(const TagSnapshot& snap) const {
    std::vector<DeviceTag> out;
    const auto& positions = snap.device_positions(device_id_);
    out.reserve(positions.size());
    for (std::size_t pos : positions) {
        const Json& row = snap.row_at(pos);
        // The index groups rows by their device id; keep exact matches only.
        auto it = row.find("device_id");
        if (it == row.end() || to_text(*it) != device_id_) continue;
        out.push_back(DeviceTag{&snap.name_at(pos), &snap.row_ptr_at(pos)});
    }
    return out;
}

void DeviceWorker::poll() {
    if (subscription_active_.load()) return;
    TagSnapshotPtr snap = tag_snapshot_fn_ ? tag_snapshot_fn_() : TagSnapshot::empty();
    const SteadyTime t = now();
    const Json device_poll = Json(config_.poll_ms);
    std::vector<DeviceTag> due;
    for (const DeviceTag& tag : tags_for_device(*snap)) {
        const Json& row = **tag.row;
        auto pit = row.find("poll_ms");
        const std::int64_t period =
            poll_period_ms(pit == row.end() ? Json(nullptr) : *pit, device_poll);
        // last_poll_ holds the time a tag is next due; a new entry starts at the clock's epoch and
        // is due at once. The next time counts from now: with a 500 ms period, a tag due at 1000
        // but reached at 1200 is next due at 1700, with no burst to catch up.
        SteadyTime& next_due = last_poll_[*tag.name];
        if (!(next_due > t)) {
            next_due = t + milliseconds(period);
            due.push_back(tag);
        }
    }
    if (due.empty()) return;

    std::vector<ReadRequest> requests;
    requests.reserve(due.size());
    for (const DeviceTag& tag : due) {
        const Json& row = **tag.row;
        requests.push_back(
            ReadRequest{row_text(row, "address", ""), row_text(row, "type", "REAL"), *tag.row});
    }
    // Results pair with due by position, so read_many() must keep the request order. Padding a
    // short answer keeps results[i] in range and gives each due tag a report.
    std::vector<DriverValue> results = driver_->read_many(requests);
    while (results.size() < due.size()) results.push_back(DriverValue::failure(text::INCOMPLETE_RESPONSE));

    // This can only request a reconnect, so the values below are still reported before run() tears
    // the connection down.
    observe_results(results);

    for (std::size_t i = 0; i < due.size(); ++i) {
        const DriverValue& r = results[i];
        read_count_.fetch_add(1);
        if (r.quality != kGood) error_count_.fetch_add(1);
        emit_tag(*due[i].name, r, false);
    }
}

void DeviceWorker::observe_results(const std::vector<DriverValue>& results) {
    if (results.empty()) return;
    bool transport = false;
    bool any_good = false;
    for (const DriverValue& r : results) {
        if (is_transport_error(r.error)) transport = true;
        if (r.quality == kGood) any_good = true;
    }
    // One transport error makes the whole cycle bad, even beside good values. Without one the
    // count returns to 0, but the time of the last good exchange moves only if a value was good.
    if (!transport) {
        if (any_good) {
            mark_good_io();
        } else {
            consecutive_bad_cycles_.store(0);
        }
        return;
    }
    const std::int64_t n = consecutive_bad_cycles_.fetch_add(1) + 1;
    // With a threshold of 2, the first bad cycle gives n = 1 and only the second in a row asks for
    // a reconnect.
    if (n >= bad_cycle_threshold_) {
        std::string detail;
        for (const DriverValue& r : results) {
            if (!r.error.empty()) {
                detail = r.error;
                break;
            }
        }
        if (detail.empty()) detail = text::TRANSPORT_ERROR;
        request_reconnect(text::repeated_transport_failure(n, detail));
    }
}

void DeviceWorker::drop_write(const Command& command, const char* reason) {
    if (command.ticket && !command.ticket->take()) return;  // ended by its owner already
    if (callbacks_.write_dropped) callbacks_.write_dropped(command.tag_name, reason);
}

void DeviceWorker::handle_write(const Command& command) {
    const std::string& tag_name = command.tag_name;
    const Json& value = command.value;
    // Looked up at sending time, so the write uses the tag's current address and type. snap must
    // stay in scope because row_ptr points into it.
    TagSnapshotPtr snap = tag_snapshot_fn_ ? tag_snapshot_fn_() : TagSnapshot::empty();
    const TagSnapshot::Row* row_ptr = nullptr;
    for (const DeviceTag& t : tags_for_device(*snap)) {
        if (*t.name == tag_name) {
            row_ptr = t.row;
            break;
        }
    }
    // The ticket must still be free here: drop_write() takes it itself and reports nothing if it
    // is already taken.
    if (!row_ptr) {
        // The tag left the device: the write is not performed, and says so.
        drop_write(command, text::WRITE_DROPPED_TAG);
        return;
    }
    // A write whose owner already ended it (its time-out passed) is never sent.
    if (command.ticket && !command.ticket->take()) return;
    const Json& row = **row_ptr;
    DriverValue r =
        driver_->write(row_text(row, "address", ""), value, row_text(row, "type", "REAL"), row);
    write_count_.fetch_add(1);
    // An error text makes the write count as failed even with GOOD quality; the error count in
    // poll() goes by quality alone.
    if (r.quality != kGood || !r.error.empty()) {
        error_count_.fetch_add(1);
        if (is_transport_error(r.error)) request_reconnect(r.error);
    } else {
        mark_good_io();
    }
    emit_tag(tag_name, r, true);
}

// Matters most with a subscription, where poll() returns at once. run() gets here only while
// connected, so driver_ is set, and it turns the exception into a reconnect. connect_attempt()
// sets last_health_check_, so the first check comes at least 2 s after connecting.
void DeviceWorker::health_check() {
    const SteadyTime t = now();
    if (t - last_health_check_ < kHealthInterval) return;
    last_health_check_ = t;
    if (!driver_->is_connected()) throw Error(text::DRIVER_REPORTED_DISCONNECT);
}

}  // namespace orva
