// The acquisition loop of one device on a std::thread of its own: builds the driver from
// the registry, connects with a bounded exponential back-off, performs queued writes in
// order, polls due tags with one read_many per cycle (or lets a subscription push values),
// checks the connection's health, reconnects after repeated transport failures, and
// reports every value and device state through its callbacks. It never touches the tag
// table: it reads the device's rows from the snapshot that its owner supplies.
//
// Lifetime: create() answers a shared_ptr; the running thread holds one too, so the object
// outlives an owner that gave up waiting (see join_until). The loop waits on a condition
// variable woken by request_write and stop; it has no event loop.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "comm/base_driver.h"
#include "comm/driver_registry.h"
#include "core/base/clock.h"
#include "core/tag_snapshot.h"

namespace orva {

// Where a worker's results go. Every entry may be called on the worker thread; `tag` also
// on a driver's subscription thread. `flush` (optional) ends a batch of results.
struct WorkerCallbacks {
    // (tag name, value, quality, timestamp, error, write_result): write_result is true only
    // for the answer to a write.
    std::function<void(const std::string&, const Json&, const std::string&, const std::string&,
                       const std::string&, bool)>
        tag;
    // (device id, state, message, statistics)
    std::function<void(const std::string&, const std::string&, const std::string&, const Json&)>
        status;
    // (tag name, reason): a write that will not be performed.
    std::function<void(const std::string&, const std::string&)> write_dropped;
    // (device id, params): the driver changed its device settings.
    std::function<void(const std::string&, const Json&)> params;
    std::function<void()> flush;
};

using TagSnapshotFn = std::function<TagSnapshotPtr()>;

// The claim on one queued write: whoever takes it first decides the write's outcome (the
// worker to send it or to drop it, its owner once its time-out passed); once taken by one,
// the others leave the write alone, so a write that ended is never sent afterwards.
class WriteTicket {
public:
    // true for the first caller only.
    bool take() { return !taken_.exchange(true, std::memory_order_acq_rel); }
    bool taken() const { return taken_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> taken_{false};
};
using WriteTicketPtr = std::shared_ptr<WriteTicket>;

class DeviceWorker : public std::enable_shared_from_this<DeviceWorker> {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;

    struct Options {
        const DriverRegistry* registry = nullptr;  // the process registry when null
        const Clock* clock = nullptr;              // the process clock when null
    };

    static std::shared_ptr<DeviceWorker> create(DeviceConfig config, TagSnapshotFn tag_snapshot_fn,
                                                WorkerCallbacks callbacks, Options options);
    static std::shared_ptr<DeviceWorker> create(DeviceConfig config, TagSnapshotFn tag_snapshot_fn,
                                                WorkerCallbacks callbacks) {
        return create(std::move(config), std::move(tag_snapshot_fn), std::move(callbacks), Options{});
    }
    ~DeviceWorker();
    DeviceWorker(const DeviceWorker&) = delete;
    DeviceWorker& operator=(const DeviceWorker&) = delete;

    // Starts the thread (once).
    void start();
    // Queues a write; any thread. With a ticket the write is sent (or dropped) only when the
    // worker takes the ticket first.
    void request_write(const std::string& tag_name, const Json& value, WriteTicketPtr ticket = nullptr);
    // Asks the loop to end after the exchange under way; any thread; answers at once.
    void stop();
    // Waits until the loop has ended or the deadline passed. true: ended (the thread is
    // joined); false: the thread is detached and finishes on its own.
    bool join_until(SteadyTime deadline);
    bool finished() const;

    const std::string& device_id() const { return device_id_; }
    // "ORVA-" + device name (the OS thread name is cut to 15 bytes).
    const std::string& thread_name() const { return thread_name_; }
    // The statistics map as the next status would carry it; any thread.
    Json stats() const;

    // ---- rules of the loop, exposed for tests ------------------------------------------
    // Back-off after a failed attempt, in seconds; `failures` counted after the failure.
    static double backoff_delay(const Json& reconnect_ms, std::int64_t failures);
    // The poll period of a tag in ms: max(50, tag poll_ms, else device poll_ms, else 500).
    static std::int64_t poll_period_ms(const Json& tag_poll_ms, const Json& device_poll_ms);
    // bad_cycles_before_reconnect: missing or 0 gives 2, below 1 gives 1.
    static std::int64_t bad_cycle_threshold(const Json& params);

private:
    DeviceWorker(DeviceConfig config, TagSnapshotFn fn, WorkerCallbacks callbacks, Options options);

    struct Command {
        enum Kind { Write, Stop } kind;
        std::string tag_name;
        Json value;
        WriteTicketPtr ticket;
    };
    struct DeviceTag {
        const std::string* name;
        const TagSnapshot::Row* row;
    };

    void run();
    bool connect_attempt();
    void start_subscription_if_requested();
    void subscription_value(const std::string& tag_name, const Json& value, const std::string& quality,
                            const std::string& timestamp, const std::string& error);
    void recover_connection(const std::string& reason);
    void safe_disconnect();
    void request_reconnect(const std::string& reason);
    bool take_reconnect(std::string* reason);
    bool reconnect_pending() const { return reconnect_requested_.load(std::memory_order_acquire); }
    void poll();
    void observe_results(const std::vector<DriverValue>& results);
    void handle_write(const Command& command);
    // Reports a write that will not be performed (when its ticket is still to take).
    void drop_write(const Command& command, const char* reason);
    void health_check();
    void mark_good_io();
    void emit_status(const std::string& state, const std::string& message, bool forced = false);
    void emit_tag(const std::string& name, const DriverValue& v, bool write_result);
    void flush();
    // Waits up to `d`; returns early on stop, and on a queued write when asked to.
    void pause(std::chrono::milliseconds d, bool wake_on_write);
    bool stop_requested() const { return stop_.load(std::memory_order_acquire); }
    std::vector<DeviceTag> tags_for_device(const TagSnapshot& snap) const;
    SteadyTime now() const { return clock_->monotonic(); }

    static constexpr std::int64_t kNever = INT64_MIN;

    // Fixed at construction.
    DeviceConfig config_;
    std::string device_id_;
    std::string name_;
    std::string driver_id_;
    std::string thread_name_;
    TagSnapshotFn tag_snapshot_fn_;
    WorkerCallbacks callbacks_;
    const DriverRegistry* registry_;
    const Clock* clock_;
    std::chrono::system_clock::time_point started_at_;
    std::int64_t bad_cycle_threshold_;

    // Commands and stop, guarded by mutex_.
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Command> commands_;
    std::atomic<bool> stop_{false};

    // Worker thread only.
    std::unique_ptr<BaseDriver> driver_;
    bool connected_ = false;
    std::atomic<bool> subscription_active_{false};
    SteadyTime next_connect_attempt_{};
    std::atomic<std::int64_t> connect_failures_{0};
    std::unordered_map<std::string, SteadyTime> last_poll_;
    SteadyTime last_health_check_{};
    std::atomic<std::int64_t> reconnect_count_{0};
    std::string last_status_state_, last_status_message_;
    std::optional<SteadyTime> last_status_emit_;
    std::atomic<std::int64_t> write_count_{0};

    // Shared with the subscription thread.
    std::atomic<std::int64_t> read_count_{0};
    std::atomic<std::int64_t> error_count_{0};
    std::atomic<std::int64_t> consecutive_bad_cycles_{0};
    std::atomic<std::int64_t> last_good_io_ns_{kNever};  // steady clock ns
    std::atomic<bool> reconnect_requested_{false};
    mutable std::mutex reconnect_mutex_;
    std::string reconnect_reason_;

    // Thread and its end.
    std::thread thread_;
    bool started_ = false;
    mutable std::mutex finish_mutex_;
    std::condition_variable finish_cv_;
    bool finished_ = false;
};

}  // namespace orva
