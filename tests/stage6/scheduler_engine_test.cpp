// Scheduler engine on a manual clock, ticks called directly:
// - disabled: start fires nothing, not even start-up schedules;
// - start-up schedules fire once at start, in system mode (no permission check, user SYSTEM);
// - a simulated week with ticks of 100 and 5000 ms: a weekly 08:00 on Monday and Friday
//   fires exactly twice, a daily one seven times, an empty weekday list never, an invalid
//   mode and time run as daily at 08:00;
// - intervals: gaps between 1.0 and 1.5 s with 500 ms ticks, one firing per tick, nothing
//   caught up after a jump, a huge interval never fires;
// - the same minute after stop+start fires again; a clock set back does not refire;
// - daylight saving: the skipped minute never fires, the repeated hour fires once;
// - an action error ends only that schedule's firing (slot kept, no signal); a nested tick
//   (a modal dialog opened by an action) is refused; stop forgets the slots.
#include "stage6/scheduler_engine.h"

#include <gtest/gtest.h>

#include <QString>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/action_engine.h"
#include "core/base/clock.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "tests/support/fake_engines.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

// 2024-01-01 00:00:00 UTC, a Monday.
const system_clock::time_point kMonday = system_clock::from_time_t(1704067200);

Json increment(const std::string& tag) { return Json{{"type", "INCREMENT"}, {"tag", tag}, {"value", 1}}; }

Json schedule(const std::string& id, const std::string& mode, Json extra = Json::object()) {
    Json row{{"schedule_id", id}, {"mode", mode}, {"actions", Json::array({increment(id)})}};
    for (const auto& [key, value] : extra.items()) row[key] = value;
    return row;
}

// Sets TZ for the test and makes the C library read it (and read it again at the end).
class ScopedZone {
public:
    explicit ScopedZone(const std::string& zone) {
        if (const char* now = std::getenv("TZ")) previous_ = now;
        setenv("TZ", zone.c_str(), 1);
        tzset();
    }
    ~ScopedZone() {
        if (previous_) setenv("TZ", previous_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
private:
    std::optional<std::string> previous_;
};

class SchedulerTest : public ::testing::Test {
protected:
    SchedulerTest()
        : clock_(std::make_shared<ManualClock>(kMonday)), scope_(clock_), project(&tags),
          actions(tags) {}

    void configure(const Json& rows, int tick_ms = 500, bool enabled = true) {
        project.scheduler_settings = Json{{"enabled", enabled}, {"tick_ms", tick_ms}};
        project.schedules = rows;
        for (const auto& row : rows) tags.add(row["schedule_id"].get<std::string>(), "", "INT");
    }
    int count(const std::string& tag) const { return static_cast<int>(tags.get(tag).get<double>()); }
    // Advances the clock by `step` and ticks, `times` times.
    void run_ticks(std::chrono::milliseconds step, long long times) {
        for (long long i = 0; i < times; ++i) {
            clock_->advance(step);
            engine->tick();
        }
    }
    void make_engine() { engine = std::make_unique<SchedulerEngine>(project, actions); }

    std::shared_ptr<ManualClock> clock_;
    ScopedClock scope_;
    TagStore tags;
    HmiProject project;
    ActionEngine actions;
    std::unique_ptr<SchedulerEngine> engine;
};

TEST_F(SchedulerTest, DisabledStartFiresNothing) {
    configure(Json::array({schedule("SCH_A", "STARTUP"), schedule("SCH_B", "INTERVAL", {{"interval_seconds", 1}})}),
              500, false);
    make_engine();
    test::SignalRecorder<QString, QString> fired(engine.get(), &SchedulerEngine::fired);
    engine->start();
    EXPECT_FALSE(engine->running());
    run_ticks(500ms, 10);
    EXPECT_EQ(fired.count(), 0u);
    EXPECT_EQ(count("SCH_A"), 0);
}

TEST_F(SchedulerTest, StartupFiresOnceInSystemMode) {
    test::FakeSecurity security;
    security.refused_types = {"INCREMENT"};
    test::FakeAudit audit;
    tags.set_security_source(&security);
    tags.set_audit_source(&audit);
    configure(Json::array({schedule("SCH_A", "STARTUP"), schedule("SCH_OFF", "STARTUP", {{"enabled", false}})}));
    make_engine();
    test::SignalRecorder<QString, QString> fired(engine.get(), &SchedulerEngine::fired);
    engine->start();
    EXPECT_TRUE(engine->running());
    EXPECT_EQ(engine->tick_ms(), 500);
    ASSERT_EQ(fired.count(), 1u);
    EXPECT_EQ(fired.at(0), std::make_tuple(QString("SCH_A"), QString("STARTUP")));
    EXPECT_EQ(count("SCH_A"), 1);
    EXPECT_EQ(count("SCH_OFF"), 0);
    EXPECT_TRUE(security.checked_types.empty());  // no permission check in system mode
    ASSERT_FALSE(audit.actions.empty());
    EXPECT_EQ(audit.actions.back().user_name, "SYSTEM");
    run_ticks(500ms, 20);
    EXPECT_EQ(count("SCH_A"), 1);
}

TEST_F(SchedulerTest, SimulatedWeek) {
    for (const int tick_ms : {100, 5000}) {
        SCOPED_TRACE(tick_ms);
        clock_->set(kMonday);
        configure(Json::array({
            schedule("SCH_WEEKLY", "WEEKLY", {{"time", "08:00"}, {"weekdays", {4, 0}}}),
            schedule("SCH_DAILY", "DAILY", {{"time", "17:45"}}),
            schedule("SCH_EMPTY", "WEEKLY", {{"time", "08:00"}, {"weekdays", Json::array()}}),
            schedule("SCH_ODD", "HOURLY", {{"time", "8:00pm"}}),
        }), tick_ms);
        for (const auto* tag : {"SCH_WEEKLY", "SCH_DAILY", "SCH_EMPTY", "SCH_ODD"}) tags.set(tag, 0);
        make_engine();
        test::SignalRecorder<QString, QString> fired(engine.get(), &SchedulerEngine::fired);
        engine->start();
        const long long ticks = 7LL * 24 * 3600 * 1000 / tick_ms;
        std::vector<std::string> weekly_slots;
        for (long long i = 0; i < ticks; ++i) {
            clock_->advance(std::chrono::milliseconds(tick_ms));
            const std::size_t before = fired.count();
            engine->tick();
            for (std::size_t k = before; k < fired.count(); ++k)
                if (std::get<0>(fired.at(k)) == "SCH_WEEKLY")
                    weekly_slots.push_back(iso_utc(clock_->now()).substr(0, 16));
        }
        EXPECT_EQ(weekly_slots, (std::vector<std::string>{"2024-01-01T08:00", "2024-01-05T08:00"}));
        EXPECT_EQ(count("SCH_WEEKLY"), 2);
        EXPECT_EQ(count("SCH_DAILY"), 7);
        EXPECT_EQ(count("SCH_EMPTY"), 0);
        EXPECT_EQ(count("SCH_ODD"), 7);  // runs as DAILY at 08:00
        for (const auto& call : fired.calls()) {
            if (std::get<0>(call) == "SCH_ODD") {
                EXPECT_EQ(std::get<1>(call), "DAILY");
            }
        }
        engine.reset();
    }
}

TEST_F(SchedulerTest, IntervalGapsAndNoCatchUp) {
    configure(Json::array({schedule("SCH_I", "INTERVAL", {{"interval_seconds", 1}})}), 500);
    make_engine();
    test::SignalRecorder<QString, QString> fired(engine.get(), &SchedulerEngine::fired);
    engine->start();
    const auto start = clock_->monotonic();
    clock_->advance(300ms);  // ticks out of phase with the start
    std::vector<long long> times;  // ms since start
    for (int i = 0; i < 120; ++i) {
        const std::size_t before = fired.count();
        engine->tick();
        ASSERT_LE(fired.count() - before, 1u);
        if (fired.count() > before)
            times.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(clock_->monotonic() - start).count());
        clock_->advance(i % 7 == 3 ? 620ms : 500ms);  // a late tick now and then
    }
    ASSERT_GT(times.size(), 30u);
    long long previous = 0;
    for (const long long t : times) {
        SCOPED_TRACE(t);
        EXPECT_GE(t - previous, 1000);
        EXPECT_LE(t - previous, 1500 + 120);  // one tick, late by 120 ms at most
        previous = t;
    }
    // A long pause fires once, not once per missed second.
    fired.clear();
    clock_->advance(10s);
    engine->tick();
    clock_->advance(500ms);
    engine->tick();
    EXPECT_EQ(fired.count(), 1u);
}

TEST_F(SchedulerTest, HugeIntervalNeverFires) {
    configure(Json::array({schedule("SCH_I", "INTERVAL", {{"interval_seconds", 1e18}})}), 5000);
    make_engine();
    engine->start();
    run_ticks(5000ms, 2000);
    clock_->advance(std::chrono::hours(24 * 364));
    engine->tick();
    EXPECT_EQ(count("SCH_I"), 0);
}

TEST_F(SchedulerTest, SameMinuteAfterRestartAndClockSetBack) {
    clock_->set(kMonday + 8h);
    configure(Json::array({schedule("SCH_D", "DAILY", {{"time", "08:00"}})}), 500);
    make_engine();
    engine->start();
    run_ticks(500ms, 4);
    EXPECT_EQ(count("SCH_D"), 1);
    // Set back within the minute and back into the previous minute: the slot is the same.
    clock_->set(kMonday + 8h + 1s);
    run_ticks(500ms, 4);
    clock_->set(kMonday + 7h + 59min + 50s);
    run_ticks(500ms, 40);
    EXPECT_EQ(count("SCH_D"), 1);
    // stop and start within the minute: the slot is forgotten, it fires again.
    engine->stop();
    EXPECT_FALSE(engine->running());
    engine->tick();
    EXPECT_EQ(count("SCH_D"), 1);
    engine->start();
    engine->tick();
    EXPECT_EQ(count("SCH_D"), 2);
    // Set forward past the minute of the next day: skipped, not caught up.
    clock_->set(kMonday + 24h + 8h + 1min);
    run_ticks(500ms, 10);
    EXPECT_EQ(count("SCH_D"), 2);
}

TEST_F(SchedulerTest, DaylightSavingTime) {
    ScopedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    configure(Json::array({schedule("SCH_D", "DAILY", {{"time", "02:30"}})}), 5000);
    make_engine();
    test::SignalRecorder<QString, QString> fired(engine.get(), &SchedulerEngine::fired);
    const struct { const char* what; std::time_t from_utc; int expected; } cases[] = {
        // 2024-03-30 22:00 UTC .. +48 h: 31 March has no 02:30 local; 1 April has.
        {"spring forward", 1711836000, 1},
        // 2024-10-26 22:00 UTC .. +48 h: 27 October has 02:30 twice; 28 October once.
        {"fall back", 1729980000, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fired.clear();
        clock_->set(system_clock::from_time_t(c.from_utc));
        engine->start();
        run_ticks(5000ms, 48LL * 3600 / 5);
        EXPECT_EQ(static_cast<int>(fired.count()), c.expected);
    }
}

TEST_F(SchedulerTest, ActionErrorEndsOnlyThatFiring) {
    Json failing = schedule("SCH_BAD", "DAILY", {{"time", "00:01"}});
    failing["actions"] = Json::array({increment("SCH_BAD"), Json{{"type", "INCREMENT"}, {"tag", "SCH_BAD"}, {"value", "abc"}},
                                      increment("SCH_BAD")});
    configure(Json::array({failing, schedule("SCH_OK", "DAILY", {{"time", "00:01"}}),
                           schedule("SCH_S", "STARTUP")}));
    project.schedules.insert(project.schedules.begin(),
                             Json{{"schedule_id", "SCH_S0"}, {"mode", "STARTUP"},
                                  {"actions", Json::array({Json{{"type", "INCREMENT"}, {"tag", "SCH_S"}, {"value", "x"}}})}});
    make_engine();
    test::SignalRecorder<QString, QString> fired(engine.get(), &SchedulerEngine::fired);
    engine->start();  // the failing start-up schedule does not stop the next one or the timer
    EXPECT_TRUE(engine->running());
    EXPECT_EQ(count("SCH_S"), 1);
    run_ticks(500ms, 4 * 60);
    EXPECT_EQ(count("SCH_BAD"), 1);  // the first action ran, the rest did not, never retried
    EXPECT_EQ(count("SCH_OK"), 1);
    std::vector<QString> ids;
    for (const auto& call : fired.calls()) ids.push_back(std::get<0>(call));
    EXPECT_EQ(ids, (std::vector<QString>{"SCH_S", "SCH_OK"}));
}

// An action that runs a nested event loop: the timer would tick again inside it.
class NestedLoopPopup : public QObject, public PopupSource {
public:
    OpResult open(const std::string&) override {
        ++opened;
        if (engine) engine->tick();
        return {true, ""};
    }
    OpResult close_current() override { return {true, ""}; }
    SchedulerEngine* engine = nullptr;
    int opened = 0;
};

TEST_F(SchedulerTest, NestedTickIsRefused) {
    NestedLoopPopup popup;
    tags.set_popup_source(&popup);
    Json row = schedule("SCH_P", "INTERVAL", {{"interval_seconds", 1}});
    row["actions"] = Json::array({Json{{"type", "OPEN_POPUP"}, {"screen", "Aviso"}}, increment("SCH_P")});
    configure(Json::array({row, schedule("SCH_Q", "INTERVAL", {{"interval_seconds", 1}})}));
    make_engine();
    popup.engine = engine.get();
    engine->start();
    clock_->advance(1s);
    engine->tick();
    EXPECT_EQ(popup.opened, 1);
    EXPECT_EQ(count("SCH_P"), 1);
    EXPECT_EQ(count("SCH_Q"), 1);
    run_ticks(1s, 3);
    EXPECT_EQ(popup.opened, 4);
    EXPECT_EQ(count("SCH_Q"), 4);
}

TEST_F(SchedulerTest, ScheduleChangesTakeEffectAtStart) {
    configure(Json::array({schedule("SCH_I", "INTERVAL", {{"interval_seconds", 2}})}));
    make_engine();
    engine->start();
    project.schedules = Json::array();
    run_ticks(1s, 4);
    EXPECT_EQ(count("SCH_I"), 2);
    engine->start();
    run_ticks(1s, 4);
    EXPECT_EQ(count("SCH_I"), 2);
}

}  // namespace
}  // namespace orva
