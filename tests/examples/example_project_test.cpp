// The shipped example project "Ejemplo ORVA": it loads, its start screen shows an alarm
// viewer, its trend tags are historised, it has recipes, the documented operator and
// administrator users and the audit trail on, and over simulated seconds (the project's own
// 1 s schedule running the plant macros on a manual clock, then one alarm pass) the tank
// level follows the pump, one alarm is active within a minute, the pump stops itself near
// full and starts again near empty, the operator's PARO stops it, and the audit trail keeps
// the operator's action but none of the plant cycle's system actions.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>

#include "core/action_engine.h"
#include "core/base/clock.h"
#include "core/base/coerce.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "stage4/alarm_engine.h"
#include "stage4/audit_trail_engine.h"
#include "stage5/model/security_model.h"
#include "stage5/security_engine.h"
#include "stage6/macro_engine.h"
#include "stage6/scheduler_engine.h"
#include "tests/stage4/data_root.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

const std::string EXAMPLE = std::string(ORVA_SOURCE_ROOT) + "/examples/example.ruzi";

using namespace std::chrono_literals;

class ExampleProject : public ::testing::Test {
protected:
    ExampleProject() : clock_(std::make_shared<ManualClock>()), scope_(clock_), project(&tags) { project.load(EXAMPLE); }
    // One simulated second: the scheduler's tick at the next due time, then the alarm pass.
    void second(SchedulerEngine& scheduler, AlarmEngine& alarms) {
        clock_->advance(1s);
        scheduler.tick();
        alarms.evaluate_all();
    }
    double level() const { return safe_float(tags.get("Nivel_Tanque"), -1.0); }
    bool pump() const { return truthy(tags.get("Bomba_En_Marcha")); }
    std::shared_ptr<ManualClock> clock_;
    ScopedClock scope_;
    test::DataRoot root;
    TagStore tags;
    HmiProject project;
};

TEST_F(ExampleProject, LoadsWithItsStartScreenViewerHistorisedTrendRecipesUsersAndAudit) {
    EXPECT_EQ(project.name, "Ejemplo ORVA");
    EXPECT_EQ(project.runtime_settings.value("startup_screen", ""), "Principal");
    const Screen* start = project.screens.find("Principal");
    ASSERT_NE(start, nullptr);
    bool viewer = false;
    std::set<std::string> trend_tags;
    for (const auto& entry : project.screens)
        for (const Json& object : entry.second.objects) {
            const std::string kind = object.value("kind", "");
            if (kind == "alarm_viewer" && &entry.second == start) viewer = true;
            if (kind == "trend")
                for (const Json& tag : object["bindings"].value("trend_tags", Json::array())) trend_tags.insert(to_text(tag));
        }
    EXPECT_TRUE(viewer);
    ASSERT_FALSE(trend_tags.empty());
    for (const std::string& tag : trend_tags) {
        SCOPED_TRACE(tag);
        ASSERT_TRUE(project.historian_tags.contains(tag));
        EXPECT_TRUE(truthy(project.historian_tags[tag].value("enabled", Json(false))));
    }
    EXPECT_EQ(project.alarms.size(), 2u);
    // Values and alarms are seen without a login; writes and acknowledgements need one.
    EXPECT_TRUE(truthy(project.security_settings["enabled"]));
    EXPECT_FALSE(truthy(project.security_settings["require_login"]));
    EXPECT_TRUE(truthy(project.security_settings["allow_guest_view"]));
    EXPECT_GE(project.recipes.size(), 1u);
    EXPECT_TRUE(truthy(project.audit_settings["enabled"]));
    // The users of the README: "operario" / "Operario2026" (Operador) writes but does not
    // manage users; "admin" / "Admin2026" (Administrador) does.
    struct User {
        const char* name;
        const char* password;
        const char* role;
        bool manages_users;
    };
    const User readme[] = {{"operario", "Operario2026", "ROLE_OPERATOR", false},
                           {"admin", "Admin2026", "ROLE_ADMIN", true}};
    const Json& users = project.security_settings["users"];
    ASSERT_EQ(users.size(), 2u);
    for (std::size_t i = 0; i < users.size(); ++i) {
        const User& user = readme[i];
        SCOPED_TRACE(user.name);
        EXPECT_EQ(users[i]["username"], user.name);
        EXPECT_EQ(users[i]["roles"], Json::array({user.role}));
        EXPECT_TRUE(verify_password(Json(user.password), users[i]["password_hash"], users[i]["password_salt"],
                                    users[i]["password_iterations"]));
        SecurityEngine security(&project, nullptr, false);
        const OpResult login = security.login(user.name, user.password);
        EXPECT_TRUE(login.ok) << login.message;
        EXPECT_TRUE(security.can("TAG_WRITE"));
        EXPECT_EQ(security.can("MANAGE_USERS"), user.manages_users);
    }
}

TEST_F(ExampleProject, LevelFollowsThePumpAndAnAlarmComesWithinAMinute) {
    // The runtime's wiring: the macros hang on the tag table, the schedule runs them.
    ActionEngine actions(tags);
    MacroEngine macros(project, tags, actions);
    SchedulerEngine scheduler(project, actions);
    AuditTrailEngine audit(nullptr, project.audit_settings);
    tags.set_audit_source(&audit);
    test::SignalRecorder<Json> audited(&audit, &AuditTrailEngine::event_added);
    AlarmEngine alarms(tags);
    alarms.load_definitions(project.alarms);
    alarms.start();
    scheduler.start();
    ASSERT_TRUE(scheduler.running());
    std::set<double> seen;
    int first_alarm = -1;
    bool stopped = false, restarted = false;
    double before = level();
    for (int s = 0; s < 300 && !restarted; ++s) {
        const bool pumping = pump();
        second(scheduler, alarms);
        const double now = level();
        seen.insert(now);
        if (first_alarm < 0 && alarms.active_count() > 0) first_alarm = s;
        // The level follows the pump of the second before: up while it runs, down while not.
        if (pumping && before < 100.0) {
            EXPECT_GT(now, before) << s;
        }
        if (!pumping && before > 0.0) {
            EXPECT_LT(now, before) << s;
        }
        if (pumping && !pump()) {
            stopped = true;
            EXPECT_GE(now, 90.0);  // stops itself near full
        } else if (stopped && !pumping && pump()) {
            restarted = true;
            EXPECT_LE(now, 25.0);  // and starts again near empty
        }
        before = now;
    }
    EXPECT_GT(seen.size(), 20u);  // the value moves every second
    EXPECT_GE(first_alarm, 0);
    EXPECT_LT(first_alarm, 60);
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(restarted);
    EXPECT_EQ(audited.count(), 0u);  // the plant cycle's system actions stay out of the trail

    // PARO (the MARCHA / PARO button's action): the permission off stops the pump, the level
    // falls; the trail keeps the operator's action.
    ASSERT_TRUE(pump());
    Json paro;
    for (const Json& object : project.screens.find("Principal")->objects)
        if (object.value("text", "") == "MARCHA / PARO") paro = object["events"]["on_click"];
    ASSERT_EQ(paro.size(), 1u);
    ASSERT_TRUE(actions.execute(paro[0]));
    EXPECT_FALSE(truthy(tags.get("Bomba_Marcha")));
    second(scheduler, alarms);
    EXPECT_FALSE(pump());
    const double at_stop = level();
    second(scheduler, alarms);
    second(scheduler, alarms);
    EXPECT_LT(level(), at_stop);
    std::set<std::string> types;
    for (const auto& [event] : audited.calls()) types.insert(event.value("action_type", ""));
    EXPECT_EQ(types, (std::set<std::string>{"TOGGLE_BIT"}));
    scheduler.stop();
    alarms.stop();
}

}  // namespace
}  // namespace orva
