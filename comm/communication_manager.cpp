#include "comm/communication_manager.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <thread>

#include "comm/messages.h"
#include "core/base/clock.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/number_text.h"
#include "core/base/strings.h"
#include "core/tag_store.h"

namespace orva {

namespace text = comm_text;

namespace {

// One result of a worker, on its way to the owner thread.
struct CommEvent {
    enum Kind { Tag, Status, WriteDropped, Params };
    Kind kind = Tag;
    std::uint64_t generation = 0;
    std::string name;  // tag name, or device id for Status and Params
    Json value;        // tag value, statistics or params
    std::string quality;  // quality, or state for Status
    std::string timestamp;
    std::string error;  // error, message for Status, reason for WriteDropped
    bool write_result = false;
};

constexpr std::size_t kDrainChunk = 512;

// A "SIM" tag's value lives in the table itself: a polled value of it (a worker running the
// simulation driver) only echoes an older copy of the row and would undo a newer commit.
bool is_memory_tag(const TagStore& tags, const std::string& name) {
    const Json* row = tags.find(name);
    if (!row) return false;
    auto it = row->find("driver");
    return it != row->end() && it->is_string() && it->get_ref<const std::string&>() == "SIM";
}

}  // namespace

// Shared by the manager and every sink: outlives the manager while stragglers run.
struct CommInbox {
    std::mutex mutex;
    std::deque<CommEvent> events;
    bool drain_posted = false;
    CommunicationManager* manager = nullptr;  // cleared when the manager goes

    // Backlog bound. Events carry sequence numbers: `front_seq` is the front's. While over
    // the limit, `latest_poll` maps a tag to its newest waiting poll value; a value may be
    // replaced only when no other event was queued after it (`barrier_seq`), so results,
    // statuses and writes keep their order.
    std::size_t limit = CommunicationManager::BACKLOG_LIMIT;
    std::uint64_t front_seq = 0;
    std::uint64_t barrier_seq = 0;
    bool overloaded = false;
    std::unordered_map<std::string, std::uint64_t> latest_poll;
    std::uint64_t coalesced = 0;        // in all
    std::uint64_t episode_replaced = 0;  // in the current or last overload
    bool overload_started = false;       // to log on the owner thread
    bool overload_ended = false;

    std::mutex source_mutex;
    TagStore* tags = nullptr;  // cleared when the manager or the table goes

    // The owner thread's drain buffer, kept between drains (a drain inside a listener takes
    // a fresh one).
    std::vector<CommEvent> drain_buffer;

    static bool is_poll(const CommEvent& e) { return e.kind == CommEvent::Tag && !e.write_result; }

    void push(std::vector<CommEvent>&& batch) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!manager) return;
        const bool was_empty = events.empty();
        for (auto& e : batch) {
            if (!overloaded && events.size() >= limit) begin_overload();
            if (overloaded && is_poll(e) && replace_waiting(e)) continue;
            const std::uint64_t seq = front_seq + events.size();
            if (overloaded && is_poll(e)) latest_poll[e.name] = seq;
            else barrier_seq = seq;
            events.push_back(std::move(e));
        }
        if (was_empty && !drain_posted) {
            drain_posted = true;
            QMetaObject::invokeMethod(manager, "drain", Qt::QueuedConnection);
        }
    }

    void begin_overload() {
        overloaded = true;
        overload_started = true;
        episode_replaced = 0;
        latest_poll.clear();
        barrier_seq = front_seq;
        for (std::size_t i = 0; i < events.size(); ++i) {
            const std::uint64_t seq = front_seq + i;
            if (is_poll(events[i])) latest_poll[events[i].name] = seq;
            else barrier_seq = seq;
        }
    }

    bool replace_waiting(CommEvent& e) {
        const auto it = latest_poll.find(e.name);
        if (it == latest_poll.end() || it->second < front_seq || it->second <= barrier_seq) return false;
        CommEvent& waiting = events[static_cast<std::size_t>(it->second - front_seq)];
        if (!is_poll(waiting) || waiting.generation != e.generation || waiting.name != e.name) return false;
        waiting.value = std::move(e.value);
        waiting.quality = std::move(e.quality);
        waiting.timestamp = std::move(e.timestamp);
        waiting.error = std::move(e.error);
        ++coalesced;
        ++episode_replaced;
        return true;
    }

    // Takes the front event (the caller holds the lock).
    CommEvent pop_front() {
        CommEvent e = std::move(events.front());
        events.pop_front();
        ++front_seq;
        if (overloaded && events.size() < limit / 2) {
            overloaded = false;
            overload_ended = true;
            latest_poll.clear();
        }
        return e;
    }

    TagSnapshotPtr snapshot() {
        std::lock_guard<std::mutex> lock(source_mutex);
        return tags ? tags->snapshot() : TagSnapshot::empty();
    }
};

namespace {

// A worker's buffer: results gather here and move to the inbox at each flush.
struct WorkerSink {
    WorkerSink(std::shared_ptr<CommInbox> in, std::uint64_t gen) : inbox(std::move(in)), generation(gen) {}
    std::shared_ptr<CommInbox> inbox;
    std::uint64_t generation;
    std::mutex mutex;
    std::vector<CommEvent> buffer;

    void add(CommEvent e) {
        e.generation = generation;
        std::lock_guard<std::mutex> lock(mutex);
        buffer.push_back(std::move(e));
    }
    // The worker and a subscription thread may flush at once: the hand-over happens under the
    // sink's lock so one flush can never overtake another's earlier events (lock order: sink,
    // then inbox; the inbox never calls back into a sink).
    void flush() {
        std::lock_guard<std::mutex> lock(mutex);
        if (buffer.empty()) return;
        std::vector<CommEvent> out;
        out.swap(buffer);
        inbox->push(std::move(out));
    }
};

}  // namespace

CommunicationManager::CommunicationManager(TagStore* tags, HmiProject* project, QObject* parent)
    : CommunicationManager(tags, DeviceSource{}, parent) {
    project_ = project;
    QPointer<HmiProject> p(project);
    devices_ = [p] {
        std::vector<DeviceConfig> out;
        if (!p) return out;
        out.reserve(p->devices.size());
        for (const auto& entry : p->devices) out.push_back(entry.second);
        return out;
    };
}

CommunicationManager::CommunicationManager(TagStore* tags, DeviceSource devices, QObject* parent)
    : QObject(parent), tags_(tags), devices_(std::move(devices)), inbox_(std::make_shared<CommInbox>()) {
    inbox_->manager = this;
    inbox_->tags = tags_;
    write_timer_.setSingleShot(true);
    connect(&write_timer_, &QTimer::timeout, this, [this] { expire_writes(); });
    if (tags_) {
        write_connection_ = connect(tags_, &TagStore::write_requested, this,
                                    &CommunicationManager::write_requested);
        connect(tags_, &QObject::destroyed, this, [this] {
            {
                std::lock_guard<std::mutex> lock(inbox_->source_mutex);
                inbox_->tags = nullptr;
            }
            tags_ = nullptr;
        });
    }
}

CommunicationManager::~CommunicationManager() {
    try {
        stop();
    } catch (...) {
    }
    {
        std::lock_guard<std::mutex> lock(inbox_->mutex);
        inbox_->manager = nullptr;
        inbox_->events.clear();
    }
    std::lock_guard<std::mutex> lock(inbox_->source_mutex);
    inbox_->tags = nullptr;
}

void CommunicationManager::detach_write_requests() {
    if (write_connection_) disconnect(write_connection_);
    write_connection_ = {};
}

void CommunicationManager::attach_write_requests() {
    if (write_connection_ || !tags_) return;
    write_connection_ = connect(tags_, &TagStore::write_requested, this, &CommunicationManager::write_requested);
}

void CommunicationManager::set_driver_registry(const DriverRegistry* registry) { registry_ = registry; }

const DriverRegistry& CommunicationManager::registry() const {
    return registry_ ? *registry_ : driver_registry();
}

// ---- start and stop ------------------------------------------------------------------

WorkerCallbacks CommunicationManager::callbacks_for(std::uint64_t generation) {
    auto sink = std::make_shared<WorkerSink>(inbox_, generation);
    WorkerCallbacks cb;
    cb.tag = [sink](const std::string& name, const Json& value, const std::string& quality,
                    const std::string& timestamp, const std::string& error, bool write_result) {
        CommEvent e;
        e.kind = CommEvent::Tag;
        e.name = name;
        e.value = value;
        e.quality = quality;
        // A sample without its own time is stamped here, on the worker, when it was read.
        e.timestamp = timestamp.empty() ? utc_now_iso() : timestamp;
        e.error = error;
        e.write_result = write_result;
        sink->add(std::move(e));
    };
    cb.status = [sink](const std::string& device_id, const std::string& state,
                       const std::string& message, const Json& stats) {
        CommEvent e;
        e.kind = CommEvent::Status;
        e.name = device_id;
        e.quality = state;
        e.error = message;
        e.value = stats;
        sink->add(std::move(e));
    };
    cb.write_dropped = [sink](const std::string& name, const std::string& reason) {
        CommEvent e;
        e.kind = CommEvent::WriteDropped;
        e.name = name;
        e.error = reason;
        sink->add(std::move(e));
    };
    cb.params = [sink](const std::string& device_id, const Json& params) {
        CommEvent e;
        e.kind = CommEvent::Params;
        e.name = device_id;
        e.value = params;
        sink->add(std::move(e));
    };
    cb.flush = [sink] { sink->flush(); };
    return cb;
}

void CommunicationManager::start() {
    Q_ASSERT(QThread::currentThread() == thread());
    if (running_) return;
    running_ = true;
    if (tags_) {
        tags_->set_online_mode(true);
        tags_->publish_snapshot();
    }
    std::shared_ptr<CommInbox> inbox = inbox_;
    TagSnapshotFn snapshot_fn = [inbox] { return inbox->snapshot(); };
    std::vector<DeviceConfig> devices = devices_ ? devices_() : std::vector<DeviceConfig>{};
    for (DeviceConfig& device : devices) {
        if (!truthy(Json(device.enabled))) continue;
        if (to_text(Json(device.driver)) == "SIM") continue;
        const std::uint64_t generation = next_generation_++;
        const std::string device_id = to_text(Json(device.device_id));
        DeviceWorker::Options options;
        options.registry = &registry();
        auto worker = DeviceWorker::create(device, snapshot_fn, callbacks_for(generation), options);
        accepted_.insert(generation);
        if (upper_text(device.driver) == "SIM") sim_generations_.insert(generation);
        workers_.push_back(Slot{device_id, worker, generation, write_timeout_s(device)});
        worker->start();
    }
    Q_EMIT running_changed(true);
    log("INFO", text::comm_started(static_cast<long long>(workers_.size())));
}

void CommunicationManager::stop() {
    Q_ASSERT(QThread::currentThread() == thread());
    if (!running_ && workers_.empty()) return;
    retire_writes();
    for (const Slot& slot : workers_) slot.worker->stop();
    // One deadline for all: every worker was told to stop at the same moment.
    const auto deadline = std::chrono::steady_clock::now() + STOP_WAIT;
    std::vector<const Slot*> abandoned;
    for (const Slot& slot : workers_) {
        if (!slot.worker->join_until(deadline)) abandoned.push_back(&slot);
    }
    // What the workers sent until now (last values, write answers, "STOPPED") applies
    // before the table goes offline, also what a worker given up on sent before the
    // deadline; only its later events are dropped.
    drain_all();
    for (const Slot& slot : workers_) {
        accepted_.erase(slot.generation);
        sim_generations_.erase(slot.generation);
    }
    // A worker given up on reports nothing more that counts; its device reads "STOPPED".
    for (const Slot* slot : abandoned) {
        apply_device_status(slot->device_id, text::STOPPED, "", slot->worker->stats());
    }
    workers_.clear();
    running_ = false;
    if (tags_) tags_->set_online_mode(false, text::WRITE_DROPPED_STOP);
    Q_EMIT running_changed(false);
    log("INFO", text::COMM_STOPPED);
}

void CommunicationManager::restart() {
    stop();
    std::this_thread::sleep_for(RESTART_PAUSE);
    start();
}

std::vector<std::string> CommunicationManager::worker_ids() const {
    std::vector<std::string> out;
    for (const Slot& s : workers_) out.push_back(s.device_id);
    return out;
}

const CommunicationManager::Slot* CommunicationManager::slot_for(const std::string& device_id) const {
    for (const Slot& s : workers_) {
        if (s.device_id == device_id) return &s;
    }
    return nullptr;
}

// ---- status ----------------------------------------------------------------------------

std::vector<DriverEntry> CommunicationManager::available_drivers() const { return registry().entries(); }

Json CommunicationManager::get_device_state(const std::string& device_id) const {
    auto it = device_states_.find(device_id);
    if (it != device_states_.end()) return it->second;
    Json rec = Json::object();
    rec["state"] = text::STOPPED;
    rec["message"] = "";
    rec["stats"] = Json::object();
    rec["timestamp"] = "";
    return rec;
}

void CommunicationManager::log(const char* level, const std::string& line) {
    Q_EMIT log_message(QString::fromLatin1(level), qs(line));
}

void CommunicationManager::apply_device_status(const std::string& device_id, const std::string& state,
                                               const std::string& message, const Json& stats) {
    Json rec = Json::object();
    rec["state"] = state;
    rec["message"] = message;
    rec["stats"] = stats.is_object() ? stats : Json::object();
    rec["timestamp"] = utc_now_iso();
    device_states_[device_id] = std::move(rec);

    const bool bad = state == text::ERROR_STATE || state == text::DISCONNECTED;
    const bool offline = state == text::MISSING_DRIVER || state == text::STOPPED;
    if (tags_) {
        if (bad) tags_->mark_device_quality(device_id, "BAD", message);
        if (offline) tags_->mark_device_quality(device_id, "OFFLINE", message);
    }
    Q_EMIT device_status(qs(device_id), qs(state), qs(message), stats.is_object() ? stats : Json::object());
    if (!message.empty()) log(bad ? "ERROR" : "INFO", text::status_log_line(device_id, state, message));
}

// A worker's driver hands its whole settings map; only its keys are merged, so that an edit
// of other keys made meanwhile in the project stays.
void CommunicationManager::apply_device_params(const std::string& device_id, const Json& params) {
    if (project_ && params.is_object()) {
        if (DeviceConfig* device = project_->devices.find(device_id)) {
            if (!device->params.is_object()) device->params = Json::object();
            for (auto it = params.begin(); it != params.end(); ++it) device->params[it.key()] = it.value();
        }
    }
    Q_EMIT device_params_changed(qs(device_id), params);
}

// ---- writes ------------------------------------------------------------------------------

void CommunicationManager::write_requested(const QString& qname, const Json& value) {
    if (!tags_) return;
    const std::string name = u8(qname);
    const Json current = tags_->get(name, nullptr);
    if (!running_) {
        tags_->apply_driver_update(name, current, "OFFLINE", "", text::COMM_NOT_STARTED, true);
        return;
    }
    std::string device_id;
    if (const Json* row = tags_->find(name)) {
        auto it = row->find("device_id");
        if (it != row->end()) device_id = to_text(*it);
    }
    const Slot* slot = slot_for(device_id);
    if (!slot) {
        tags_->apply_driver_update(name, current, "BAD", "", text::no_worker(device_id), true);
        return;
    }
    // The worker looks the tag up in the snapshot: make sure it holds the current rows.
    tags_->publish_snapshot();
    auto ticket = std::make_shared<WriteTicket>();
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(slot->write_timeout_s));
    write_deadlines_.emplace(deadline, PendingWrite{name, ticket, slot->write_timeout_s});
    latest_write_[name] = ticket;
    slot->worker->request_write(name, value, ticket);
    if (!write_timer_.isActive() || write_deadlines_.begin()->first == deadline) expire_writes();
}

double CommunicationManager::write_timeout_s(const DeviceConfig& device) {
    const double t = device.timeout_s_real(3.0);
    return std::isfinite(t) ? std::max(WRITE_TIMEOUT_FLOOR_S, t) : WRITE_TIMEOUT_FLOOR_S;
}

void CommunicationManager::expire_writes() {
    const auto now = std::chrono::steady_clock::now();
    while (!write_deadlines_.empty() && write_deadlines_.begin()->first <= now) {
        PendingWrite pending = std::move(write_deadlines_.begin()->second);
        write_deadlines_.erase(write_deadlines_.begin());
        const auto latest = latest_write_.find(pending.tag);
        const bool newest = latest != latest_write_.end() && latest->second == pending.ticket;
        if (newest) latest_write_.erase(latest);
        // Taken by its worker: being sent or dropped, its result is on its way.
        if (!pending.ticket->take()) continue;
        // The table's PENDING belongs to the newest write of the tag only.
        if (newest && tags_) tags_->drop_pending_write(pending.tag, text::write_timed_out(format_fixed(pending.timeout_s, 1)));
    }
    if (write_deadlines_.empty()) {
        write_timer_.stop();
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(write_deadlines_.begin()->first - now);
    write_timer_.start(static_cast<int>(std::max<std::int64_t>(1, wait.count())));
}

void CommunicationManager::retire_writes() {
    // Taken here, an outstanding write is never sent, also by a worker given up on; the
    // table's stop ends the pending ones.
    for (auto& entry : write_deadlines_) entry.second.ticket->take();
    write_deadlines_.clear();
    latest_write_.clear();
    write_timer_.stop();
}

// ---- inbox -------------------------------------------------------------------------------

std::size_t CommunicationManager::inbox_depth() const {
    std::lock_guard<std::mutex> lock(inbox_->mutex);
    return inbox_->events.size();
}

std::uint64_t CommunicationManager::coalesced_values() const {
    std::lock_guard<std::mutex> lock(inbox_->mutex);
    return inbox_->coalesced;
}

void CommunicationManager::set_backlog_limit(std::size_t events) {
    std::lock_guard<std::mutex> lock(inbox_->mutex);
    inbox_->limit = std::max<std::size_t>(1, events);
}

bool CommunicationManager::drain_some(std::chrono::steady_clock::duration budget,
                                      std::size_t max_events) {
    const auto started = std::chrono::steady_clock::now();
    struct Buffer {
        CommInbox& inbox;
        std::vector<CommEvent> events;
        explicit Buffer(CommInbox& in) : inbox(in), events(std::move(in.drain_buffer)) {
            events.reserve(kDrainChunk);
        }
        ~Buffer() {
            events.clear();
            if (inbox.drain_buffer.capacity() < events.capacity()) inbox.drain_buffer.swap(events);
        }
    } buffer(*inbox_);
    std::vector<CommEvent>& batch = buffer.events;
    std::size_t taken = 0;
    bool began = false, ended = false;  // an overload of the inbox, to log
    unsigned long long replaced = 0;
    for (;;) {
        batch.clear();
        {
            std::lock_guard<std::mutex> lock(inbox_->mutex);
            if (inbox_->events.empty()) {
                inbox_->drain_posted = false;
                drain_busy_ += std::chrono::steady_clock::now() - started;
                return false;
            }
            if (taken >= max_events) {
                drain_busy_ += std::chrono::steady_clock::now() - started;
                return true;
            }
            while (!inbox_->events.empty() && batch.size() < kDrainChunk && taken < max_events) {
                ++taken;
                batch.push_back(inbox_->pop_front());
            }
            std::swap(began, inbox_->overload_started);
            std::swap(ended, inbox_->overload_ended);
            if (ended) replaced = inbox_->episode_replaced;
        }
        if (began) log("WARNING", text::BACKLOG_OVERLOAD);
        if (ended) log("INFO", text::backlog_recovered(replaced));
        began = ended = false;
        for (CommEvent& e : batch) {
            if (!accepted_.count(e.generation)) continue;  // a worker given up on
            try {
                switch (e.kind) {
                case CommEvent::Tag:
                    if (!tags_) break;
                    if (!e.write_result && sim_generations_.count(e.generation) &&
                        is_memory_tag(*tags_, e.name)) {
                        // The table's value stands (a null value keeps it); quality and
                        // time still come from the cycle.
                        tags_->apply_driver_update(e.name, nullptr, e.quality, e.timestamp, e.error, false);
                    } else {
                        tags_->apply_driver_update(e.name, e.value, e.quality, e.timestamp, e.error,
                                                   e.write_result);
                    }
                    break;
                case CommEvent::Status:
                    apply_device_status(e.name, e.quality, e.error, e.value);
                    break;
                case CommEvent::WriteDropped:
                    if (tags_) tags_->drop_pending_write(e.name, e.error);
                    break;
                case CommEvent::Params:
                    apply_device_params(e.name, e.value);
                    break;
                }
            } catch (...) {
                // A listener's failure must not stop the stream.
            }
        }
        const auto elapsed = std::chrono::steady_clock::now() - started;
        if (elapsed >= budget) {
            drain_busy_ += elapsed;
            std::lock_guard<std::mutex> lock(inbox_->mutex);
            if (inbox_->events.empty()) {
                inbox_->drain_posted = false;
                return false;
            }
            return true;
        }
    }
}

void CommunicationManager::drain() {
    if (drain_some(DRAIN_BUDGET, SIZE_MAX)) QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
}

void CommunicationManager::drain_all() {
    // Only what is waiting now: a straggler that keeps sending cannot hold the caller.
    drain_some(std::chrono::hours(1), inbox_depth());
}

// ---- test and browse -----------------------------------------------------------------------

ConnectionTest CommunicationManager::test_device(const DeviceConfig& config) {
    const std::string driver = to_text(Json(config.driver));
    DriverClassPtr cls = registry().get(driver);
    if (!cls) return ConnectionTest{false, text::DRIVER_NOT_REGISTERED_SHORT, Json::object()};
    DependencyStatus dep{true, ""};
    if (cls->dependency_status) dep = cls->dependency_status();
    if (!dep.ok) return ConnectionTest{false, dep.detail, Json::object()};
    std::unique_ptr<BaseDriver> drv = cls->create(config);
    const QString device_id = qs(to_text(Json(config.device_id)));
    QPointer<CommunicationManager> self(this);
    drv->set_params_hook([self, device_id](const Json& params) {
        if (!self) return;
        QMetaObject::invokeMethod(
            self, [self, device_id, params] {
                if (self) Q_EMIT self->device_params_changed(device_id, params);
            },
            Qt::AutoConnection);
    });
    return drv->test_connection();
}

std::vector<BrowseItem> CommunicationManager::browse_device(const DeviceConfig& config,
                                                            const std::string& root, int max_nodes,
                                                            const std::atomic<bool>* cancel_event) {
    const std::string driver = to_text(Json(config.driver));
    DriverClassPtr cls = registry().get(driver);
    if (!cls) throw ValueError(text::DRIVER_NOT_REGISTERED_SHORT);
    DependencyStatus dep{true, ""};
    if (cls->dependency_status) dep = cls->dependency_status();
    if (!dep.ok) throw Error(dep.detail);
    std::unique_ptr<BaseDriver> drv = cls->create(config);
    const QString device_id = qs(to_text(Json(config.device_id)));
    QPointer<CommunicationManager> self(this);
    drv->set_params_hook([self, device_id](const Json& params) {
        if (!self) return;
        QMetaObject::invokeMethod(
            self, [self, device_id, params] {
                if (self) Q_EMIT self->device_params_changed(device_id, params);
            },
            Qt::QueuedConnection);
    });
    std::vector<BrowseItem> items;
    try {
        drv->connect();
        items = drv->browse(root, max_nodes, cancel_event);
    } catch (...) {
        try {
            drv->disconnect();
        } catch (...) {
        }
        throw;
    }
    try {
        drv->disconnect();
    } catch (...) {
    }
    return items;
}

}  // namespace orva
