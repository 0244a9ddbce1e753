// Scheduler: each tick reads the local wall-clock time once (minute "%H:%M", slot
// "%Y-%m-%d %H:%M", weekday 0 = Monday) and the monotonic time once, then walks the enabled
// schedules in list order. A daily or weekly schedule fires once per slot (so a clock set
// back within the date does not refire it, and a skipped minute is never caught up); an
// interval schedule fires when its monotonic due time is reached, at most once per tick,
// and its next due time counts from that tick.
#include "stage6/scheduler_engine.h"

#include <ctime>
#include <exception>
#include <vector>

#include "core/action_engine.h"
#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/hmi_project.h"
#include "stage6/model/schedule_model.h"

namespace orva {

namespace {

Logger& log() { return named_logger("scheduler"); }

// One clock reading in the forms the schedules are matched against; taking them from a single time
// point keeps minute, slot and weekday in agreement around midnight.
struct LocalMinute {
    std::string minute;  // "%H:%M"
    std::string slot;    // "%Y-%m-%d %H:%M"
    int weekday = 0;     // 0 = Monday
};

LocalMinute local_minute(std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    localtime_r(&seconds, &local);
    char minute[16];
    char slot[32];
    std::strftime(minute, sizeof minute, "%H:%M", &local);
    std::strftime(slot, sizeof slot, "%Y-%m-%d %H:%M", &local);
    // tm_wday counts from Sunday = 0, so the shift gives Monday (1 + 6) % 7 = 0 and Sunday (0 + 6)
    // % 7 = 6.
    return {minute, slot, (local.tm_wday + 6) % 7};
}

// now + seconds, saturated at the clock's end.
std::chrono::steady_clock::time_point due_after(std::chrono::steady_clock::time_point now,
                                                std::int64_t seconds) {
    using std::chrono::steady_clock;
    // Whole seconds left before the clock's maximum; comparing with it first keeps the addition
    // below from overflowing on a huge interval. A negative interval counts as 0 and is due at the
    // next pass.
    const auto room = std::chrono::duration_cast<std::chrono::seconds>(steady_clock::time_point::max() - now);
    if (seconds < 0) seconds = 0;
    if (seconds >= room.count()) return steady_clock::time_point::max();
    return now + std::chrono::seconds(seconds);
}

// Only integer entries count: in [0, 4] weekday 4 matches, while the text "4" is passed over. A
// value that is not an array matches no day.
bool weekday_listed(const Json& weekdays, int weekday) {
    if (!weekdays.is_array()) return false;
    for (const auto& day : weekdays)
        if (day.is_number_integer() && day.get<std::int64_t>() == weekday) return true;
    return false;
}

}  // namespace

SchedulerEngine::SchedulerEngine(HmiProject& project, ActionEngine& actions, QObject* parent)
    : QObject(parent), project_(&project), actions_(&actions), timer_(this) {
    connect(&timer_, &QTimer::timeout, this, &SchedulerEngine::tick);
    configure();
}

SchedulerEngine::~SchedulerEngine() = default;

bool SchedulerEngine::enabled() const {
    const auto it = settings_.find("enabled");
    return it != settings_.end() && it->is_boolean() && it->get<bool>();
}

void SchedulerEngine::configure() {
    // Defaults and an empty list go in first, and the project's values replace them only once both
    // normalisers have succeeded, so a throw in either one leaves no mix of old and new. The same
    // defaults stand when the project is gone.
    settings_ = normalize_scheduler_settings(nullptr);
    schedules_ = std::make_shared<const Json>(Json::array());
    if (project_) {
        try {
            Json settings = normalize_scheduler_settings(project_->scheduler_settings);
            auto schedules = std::make_shared<const Json>(normalize_schedules(project_->schedules));
            settings_ = std::move(settings);
            schedules_ = std::move(schedules);
        } catch (const std::exception& e) {
            log().error(std::string("Planificador sin configurar: ") + e.what());
        }
    }
    tick_ms_ = static_cast<int>(settings_["tick_ms"].get<std::int64_t>());
    timer_.setInterval(tick_ms_);
}

void SchedulerEngine::start() {
    stop();
    configure();
    if (!enabled()) return;
    running_ = true;
    // Read after stop() has bumped it. A start-up action that calls stop or start makes it differ,
    // and this run then returns without starting the timer over the newer call's decision.
    const std::uint64_t generation = generation_;
    const QPointer<SchedulerEngine> alive(this);
    const auto schedules = schedules_;  // actions may reconfigure or stop us
    // One reading serves the interval schedules, so time spent in start-up actions counts towards
    // their first interval.
    const auto now = clock().monotonic();
    for (const auto& schedule : *schedules) {
        if (!schedule["enabled"].get<bool>()) continue;
        const std::string mode = schedule["mode"].get<std::string>();
        if (mode == "INTERVAL") {
            due_[schedule["schedule_id"].get<std::string>()] =
                due_after(now, schedule["interval_seconds"].get<std::int64_t>());
        } else if (mode == "STARTUP") {
            fire(schedule, "STARTUP");
            if (!alive || generation != generation_) return;
        }
    }
    timer_.start();
}

void SchedulerEngine::stop() {
    timer_.stop();
    running_ = false;
    ++generation_;
    last_slots_.clear();
    due_.clear();
}

void SchedulerEngine::tick() {
    if (!running_ || in_tick_) return;
    in_tick_ = true;
    const QPointer<SchedulerEngine> alive(this);
    const std::uint64_t generation = generation_;
    try {
        const LocalMinute local = local_minute(clock().now());
        const auto now = clock().monotonic();
        const auto schedules = schedules_;
        for (const auto& schedule : *schedules) {
            if (!schedule["enabled"].get<bool>()) continue;
            const std::string id = schedule["schedule_id"].get<std::string>();
            const std::string mode = schedule["mode"].get<std::string>();
            const char* reason = nullptr;
            if (mode == "INTERVAL") {
                const auto due = due_.find(id);
                // Due times are created only by start(), so an interval schedule that configure()
                // brings in during a run stays idle until the next start.
                if (due == due_.end() || now < due->second) continue;
                // Set before the actions run, because they may call stop(), which clears due_ and
                // invalidates the iterator. With a 10 s interval due at 100.0 and a tick at 100.3,
                // the next due time is 110.3.
                due->second = due_after(now, schedule["interval_seconds"].get<std::int64_t>());
                reason = "INTERVAL";
            } else if (mode == "DAILY" || mode == "WEEKLY") {
                if (schedule["time"] != local.minute) continue;
                if (mode == "WEEKLY" && !weekday_listed(schedule["weekdays"], local.weekday)) continue;
                auto& last = last_slots_[id];
                if (last == local.slot) continue;
                // Recorded before firing, so actions that fail are not tried again at later ticks
                // of the same minute, and the reference is no longer used once stop() may have
                // cleared the map.
                last = local.slot;
                reason = mode == "DAILY" ? "DAILY" : "WEEKLY";
            } else {
                continue;
            }
            fire(schedule, reason);
            if (!alive) return;  // deleted by an action: touch nothing
            // Leaves the loop instead of returning, so that in_tick_ is reset below; left set, it
            // would make later ticks return at once.
            if (generation != generation_) break;
        }
    } catch (const std::exception& e) {
        log().error(std::string("Error en el ciclo del planificador: ") + e.what());
    } catch (...) {
        log().error("Error desconocido en el ciclo del planificador.");
    }
    if (alive) in_tick_ = false;
}

// The caller must hold the schedule list during the call, since the actions may replace schedules_
// while `schedule` still refers into the old list. An exception from the actions ends here, so the
// pass goes on to the next schedule.
bool SchedulerEngine::fire(const Json& schedule, const char* reason) {
    const std::string id = schedule["schedule_id"].get<std::string>();
    try {
        actions_->execute_list(schedule["actions"], true);
    } catch (const std::exception& e) {
        log().error("Evento programado " + id + " (" + reason + ") interrumpido: " + e.what());
        return false;
    } catch (...) {
        log().error("Evento programado " + id + " (" + reason + ") interrumpido.");
        return false;
    }
    Q_EMIT fired(QString::fromStdString(id), QString::fromLatin1(reason));
    return true;
}

}  // namespace orva
