// Joins the devices of a project to its tag table: runs one DeviceWorker per enabled,
// non-simulated device, turns the table's write requests into worker commands, and applies
// every value and device state that the workers report on its own (the main) thread. Device
// settings that a worker's driver learns (connection profile, family defaults) go back into
// the project's device records, so that saving the project keeps them. It also keeps the
// last status of each device and offers the driver list, a connection test and a browse to
// the communication dialogs.
//
// Results travel from the workers through a per-worker sink into the manager's inbox
// (mutex + deque); the first event into an empty inbox posts one queued drain call, which
// applies events in order within a time budget. Each worker run has a generation number:
// events of a worker that was stopped and given up on are dropped. The inbox is bounded:
// while more than the backlog limit of events wait (the main thread falls behind the
// devices), a new poll value of a tag replaces that tag's poll value still waiting when
// nothing else was queued after it, so memory stays bounded and the newest value wins;
// the first such replacement of an overload is logged, with the count when it ends.
//
// Writes end within their device's time-out (`timeout_s`, at least WRITE_TIMEOUT_FLOOR): a
// write that its worker has not started sending by then (device unreachable, reconnecting,
// busy) ends "ERROR" and is never sent afterwards. A write being sent ends with its result.
#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "comm/base_driver.h"
#include "comm/device_worker.h"
#include "comm/driver_registry.h"
#include "comm/model/device_config.h"
#include "core/base/json.h"
#include "core/hmi_project.h"

namespace orva {

class TagStore;
struct CommInbox;

class CommunicationManager : public QObject {
    Q_OBJECT
public:
    // Devices in map order, read at each start (the seam behind the project constructor).
    using DeviceSource = std::function<std::vector<DeviceConfig>()>;

    static constexpr std::chrono::milliseconds STOP_WAIT{3000};
    static constexpr std::chrono::milliseconds RESTART_PAUSE{50};
    static constexpr std::chrono::milliseconds DRAIN_BUDGET{8};
    // The least time a write may wait to be sent, whatever the device's time-out.
    static constexpr double WRITE_TIMEOUT_FLOOR_S = 1.0;
    // The time a write to `device` may wait to be sent, in seconds.
    static double write_timeout_s(const DeviceConfig& device);

    // The project's `devices` are read at each start; learned driver settings are merged
    // into its device records. Neither the table nor the project is owned.
    CommunicationManager(TagStore* tags, HmiProject* project, QObject* parent = nullptr);
    // Devices from a function and no project to write settings back to (tests, benchmarks).
    CommunicationManager(TagStore* tags, DeviceSource devices, QObject* parent = nullptr);
    ~CommunicationManager() override;

    TagStore* tags() const { return tags_; }
    HmiProject* project() const { return project_; }
    bool running() const { return running_; }

    // Stopped -> running: one worker per enabled device whose driver is not exactly "SIM".
    void start();
    // Stops every worker and waits for all of them until one shared deadline (STOP_WAIT);
    // a worker still busy then is given up on and its later events are dropped.
    void stop();
    // stop, RESTART_PAUSE, start.
    void restart();

    std::vector<DriverEntry> available_drivers() const;
    // {state, message, stats, timestamp}; "STOPPED" with empty fields for a device never
    // reported.
    Json get_device_state(const std::string& device_id) const;
    const std::unordered_map<std::string, Json>& device_states() const { return device_states_; }
    // Ids of the running workers, in start order.
    std::vector<std::string> worker_ids() const;

    // A connection test on the caller's thread with a driver of its own: (false,
    // "Driver no registrado.") for an unknown driver, (false, detail) for a missing
    // library, else the driver's test_connection. A constructor error reaches the caller.
    ConnectionTest test_device(const DeviceConfig& config);
    // Connects a driver of its own, browses and always disconnects. Raises ValueError
    // "Driver no registrado.", Error with the dependency detail, or what the driver raised.
    // Callable from any thread.
    std::vector<BrowseItem> browse_device(const DeviceConfig& config, const std::string& root = "",
                                          int max_nodes = 2000,
                                          const std::atomic<bool>* cancel_event = nullptr);

    // Cuts the link to the table's write_requested (a manager that must not answer writes).
    void detach_write_requests();
    // Links the table's write_requested again (nothing when it is linked).
    void attach_write_requests();

    // Tests use a registry of their own; the process registry otherwise.
    void set_driver_registry(const DriverRegistry* registry);
    const DriverRegistry& registry() const;

    // Events waiting in the inbox, and the time spent applying events so far (metrics).
    std::size_t inbox_depth() const;
    // Poll values replaced in the inbox while it was over the backlog limit (metric).
    std::uint64_t coalesced_values() const;
    // Waiting events above which poll values are coalesced (tests lower it).
    static constexpr std::size_t BACKLOG_LIMIT = 200000;
    void set_backlog_limit(std::size_t events);
    std::chrono::steady_clock::duration drain_busy() const { return drain_busy_; }
    // Applies every waiting event now (the owner thread).
    void drain_all();

Q_SIGNALS:
    void device_status(const QString& device_id, const QString& state, const QString& message,
                       const orva::Json& stats);
    void log_message(const QString& level, const QString& text);
    void running_changed(bool running);
    // A driver changed its device settings (learned profile, family defaults). For a
    // worker's driver the keys are already merged into the project's device record when this
    // is emitted; for test_device and browse_device (a dialog's own record) it is only told.
    void device_params_changed(const QString& device_id, const orva::Json& params);

private Q_SLOTS:
    void drain();

private:
    struct Slot {
        std::string device_id;
        std::shared_ptr<DeviceWorker> worker;
        std::uint64_t generation = 0;
        double write_timeout_s = 3.0;
    };
    struct PendingWrite {
        std::string tag;
        WriteTicketPtr ticket;
        double timeout_s = 0.0;
    };
    using SteadyTime = std::chrono::steady_clock::time_point;

    void write_requested(const QString& name, const Json& value);
    void apply_device_status(const std::string& device_id, const std::string& state,
                             const std::string& message, const Json& stats);
    void log(const char* level, const std::string& text);
    void apply_device_params(const std::string& device_id, const Json& params);
    // Applies waiting events until the inbox is empty or the budget is spent; true when
    // events remain.
    bool drain_some(std::chrono::steady_clock::duration budget, std::size_t max_events);
    WorkerCallbacks callbacks_for(std::uint64_t generation);
    // Ends every write whose time-out passed before its worker took it; rearms the timer.
    void expire_writes();
    // Takes every outstanding write from the workers (stop): none is sent afterwards.
    void retire_writes();
    const Slot* slot_for(const std::string& device_id) const;

    TagStore* tags_;
    QPointer<HmiProject> project_;
    DeviceSource devices_;
    const DriverRegistry* registry_ = nullptr;
    bool running_ = false;
    std::vector<Slot> workers_;
    std::unordered_map<std::string, Json> device_states_;
    std::unordered_set<std::uint64_t> accepted_;  // generations whose events apply
    std::unordered_set<std::uint64_t> sim_generations_;  // workers running the SIM driver
    std::chrono::steady_clock::duration drain_busy_{};
    std::uint64_t next_generation_ = 1;
    std::shared_ptr<CommInbox> inbox_;
    QMetaObject::Connection write_connection_;
    std::multimap<SteadyTime, PendingWrite> write_deadlines_;
    std::unordered_map<std::string, WriteTicketPtr> latest_write_;  // tag -> its newest write
    QTimer write_timer_;
};

}  // namespace orva
