// The shipped example project "Ejemplo ORVA": it loads, its start screen shows an alarm
// viewer, its trend tags are historised, it has recipes and a documented operator user, and
// over simulated seconds (one calculated-tag cycle and one alarm pass per second) the tank
// level follows the pump, one alarm is active within a minute, the pump stops itself near
// full and starts again near empty, and the operator's PARO stops it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/base/coerce.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "stage4/alarm_engine.h"
#include "stage5/model/security_model.h"
#include "stage5/security_engine.h"
#include "stage6/calculated_tag_engine.h"
#include "tests/stage4/data_root.h"

namespace orva {
namespace {

const std::string EXAMPLE = std::string(ORVA_SOURCE_ROOT) + "/examples/example.ruzi";

class ExampleProject : public ::testing::Test {
protected:
    ExampleProject() : project(&tags) { project.load(EXAMPLE); }
    // One simulated second: the calculated tags' cycle, then the alarm pass.
    void second(CalculatedTagEngine& calc, AlarmEngine& alarms) {
        calc.evaluate_all();
        alarms.evaluate_all();
    }
    double level() const { return safe_float(tags.get("Nivel_Tanque"), -1.0); }
    bool pump() const { return truthy(tags.get("Bomba_En_Marcha")); }
    test::DataRoot root;
    TagStore tags;
    HmiProject project;
};

TEST_F(ExampleProject, LoadsWithItsStartScreenViewerHistorisedTrendRecipesAndOperator) {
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
    // The operator of the README: "operario" / "Operario2026", role Operador.
    const Json& users = project.security_settings["users"];
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0]["username"], "operario");
    EXPECT_EQ(users[0]["roles"], Json::array({"ROLE_OPERATOR"}));
    EXPECT_TRUE(verify_password(Json("Operario2026"), users[0]["password_hash"], users[0]["password_salt"],
                                users[0]["password_iterations"]));
    SecurityEngine security(&project, nullptr, false);
    const OpResult login = security.login("operario", "Operario2026");
    EXPECT_TRUE(login.ok) << login.message;
    EXPECT_TRUE(security.can("TAG_WRITE"));
}

TEST_F(ExampleProject, LevelFollowsThePumpAndAnAlarmComesWithinAMinute) {
    CalculatedTagEngine calc(project, tags);
    AlarmEngine alarms(tags);
    alarms.load_definitions(project.alarms);
    alarms.start();
    calc.configure();
    std::set<double> seen;
    int first_alarm = -1;
    bool stopped = false, restarted = false;
    double before = level();
    for (int s = 0; s < 300 && !restarted; ++s) {
        const bool pumping = pump();
        second(calc, alarms);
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

    // PARO: the operator's permission off stops the pump, the level falls.
    ASSERT_TRUE(pump());
    tags.set("Bomba_Marcha", 0);
    second(calc, alarms);
    EXPECT_FALSE(pump());
    const double at_stop = level();
    second(calc, alarms);
    second(calc, alarms);
    EXPECT_LT(level(), at_stop);
    alarms.stop();
}

}  // namespace
}  // namespace orva
