// Runs the project's schedules (at start-up, daily or weekly at a local time, or every so
// many seconds) as system actions, on a Qt timer of the GUI thread.
#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/base/json.h"

namespace orva {

class ActionEngine;
class HmiProject;

class SchedulerEngine : public QObject {
    Q_OBJECT
public:
    // Reads settings and schedules at once; stopped until `start`.
    SchedulerEngine(HmiProject& project, ActionEngine& actions, QObject* parent = nullptr);
    ~SchedulerEngine() override;

    // Re-reads settings and schedules and sets the timer interval (start calls it).
    void configure();
    // Stops, configures and, when enabled, fires the start-up schedules and runs the timer.
    void start();
    // Stops the timer and forgets every slot and due time.
    void stop();
    // One pass over the schedules (the timer's slot; public for tests). Never throws; a
    // pass started while another is running (a modal dialog opened by an action) is skipped.
    void tick();

    bool running() const { return running_; }
    bool enabled() const;
    int tick_ms() const { return tick_ms_; }

Q_SIGNALS:
    // After a schedule's actions ran; reason "STARTUP", "DAILY", "WEEKLY" or "INTERVAL".
    void fired(const QString& schedule_id, const QString& reason);

private:
    // Runs the actions as system actions; false when one raised (logged, no signal).
    bool fire(const Json& schedule, const char* reason);

    QPointer<HmiProject> project_;
    ActionEngine* actions_;
    Json settings_;
    std::shared_ptr<const Json> schedules_;  // replaced whole, so a pass keeps its own
    int tick_ms_ = 500;
    QTimer timer_;
    bool running_ = false;
    bool in_tick_ = false;
    std::uint64_t generation_ = 0;  // bumped by stop: a pass of an older run ends
    std::map<std::string, std::string> last_slots_;  // schedule id -> "%Y-%m-%d %H:%M"
    std::map<std::string, std::chrono::steady_clock::time_point> due_;  // interval schedules
};

}  // namespace orva
