// The dialogs with the real security engine on a temp data root: the permission gate asks
// it per command and follows its session signals, the alarm panel acknowledges in the name
// of the logged-in user, and the alarm history needs "HISTORY_VIEW" (refused: deny, no
// query).
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/permission_gate.h"
#include "stage4/ui/active_alarm_panel.h"
#include "stage4/ui/alarm_history_dialog.h"
#include "stage5/model/security_model.h"
#include "stage5/security_engine.h"
#include "tests/support/data_root.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/fake_engines.h"

namespace orva {
namespace {

// Runs a permission gate, an alarm panel and the alarm history dialog against a live
// SecurityEngine over an in-memory project with two users. The fixture puts the security settings
// into the project first and builds the engine afterwards; the engine then stands as the security
// source of the tag store. Gate, panel and dialog get just the TagStore pointer, so permissions
// and the user name reach them through it. Each test logs in on the engine and reads the outcome
// from a widget, the fake alarm list or the fake historian.
constexpr const char* PASSWORD = "Clave-Segura-1";

// The hash result is the base object and the account fields are added to it, so both users share
// PASSWORD while each has a single role.
Json user(const std::string& name, const std::string& role) {
    Json record = hash_password(PASSWORD, nullptr, 100000);
    record["username"] = name;
    record["display_name"] = name;
    record["roles"] = Json::array({role});
    record["enabled"] = true;
    record["must_change_password"] = false;
    return record;
}

class DialogsWithSecurity : public test::DialogTest {
protected:
    DialogsWithSecurity() : project(&tags) {
        Json settings = default_security_settings();
        settings["enabled"] = true;
        Json roles = settings["roles"];
        // ROLE_PANEL may view screens and acknowledge alarms but lacks HISTORY_VIEW, which is what
        // makes the history dialog refuse "panel".
        roles.push_back({{"role_id", "ROLE_PANEL"}, {"name", "Panel"}, {"permissions", Json::array({"SCREEN_VIEW", "ALARM_ACK"})},
                         {"enabled", true}});
        settings["roles"] = roles;
        settings["users"] = Json::array({user("op1", "ROLE_OPERATOR"), user("panel", "ROLE_PANEL")});
        project.security_settings = settings;
        engine = std::make_unique<SecurityEngine>(&project, nullptr, false);
    }
    test::ScopedDataRoot root;
    TagStore tags;
    HmiProject project;
    // Declared after tags and project, so it is destroyed first, while the objects it was given
    // still exist.
    std::unique_ptr<SecurityEngine> engine;
};

TEST_F(DialogsWithSecurity, GateFollowsTheRealSession) {
    ASSERT_EQ(tags.security_source(), engine.get());
    PermissionGate gate(&tags);
    QPushButton button;
    gate.bind(&button, "HISTORY_VIEW");
    EXPECT_FALSE(button.isEnabled());
    ASSERT_TRUE(engine->login("op1", PASSWORD).ok);
    EXPECT_TRUE(button.isEnabled());
    EXPECT_EQ(gate.userName(), "op1");
    // The button follows the session without a call on the gate: nothing but the engine is touched
    // between the two checks.
    engine->logout("USER");
    EXPECT_FALSE(button.isEnabled());
    EXPECT_FALSE(gate.check("HISTORY_VIEW", "Histórico de alarmas"));
}

TEST_F(DialogsWithSecurity, AlarmPanelAcknowledgesAsTheLoggedInUser) {
    ASSERT_TRUE(engine->login("op1", PASSWORD).ok);
    test::FakeAlarms alarms;
    alarms.alarms = {{{"alarm_id", "A1"}, {"priority", "HIGH"}}};
    ActiveAlarmPanel panel(&alarms, nullptr, &tags);
    panel.table()->selectRow(0);
    panel.ack_selected();
    ASSERT_EQ(alarms.acks.size(), 1u);
    EXPECT_EQ(alarms.acks[0].second, "op1");
}

TEST_F(DialogsWithSecurity, AlarmHistoryNeedsHistoryView) {
    test::FakeHistorian history;
    ASSERT_TRUE(engine->login("panel", PASSWORD).ok);
    std::vector<std::pair<QString, QString>> denied;
    QObject::connect(engine.get(), &SecurityEngine::permission_denied,
                     [&](const QString& permission, const QString& context) { denied.emplace_back(permission, context); });
    // The permission is checked during construction, so the connection above has to exist before
    // this line or the denial is missed.
    AlarmHistoryDialog refused(&history, nullptr, &tags);
    EXPECT_TRUE(history.history_queries.empty());
    ASSERT_EQ(denied.size(), 1u);
    EXPECT_EQ(denied[0].first, "HISTORY_VIEW");
    EXPECT_EQ(denied[0].second, "Histórico de alarmas");
    engine->logout("USER");
    ASSERT_TRUE(engine->login("op1", PASSWORD).ok);
    AlarmHistoryDialog allowed(&history, nullptr, &tags);
    // The same fake served the refused dialog, so a count of one shows that the query came from
    // this one alone.
    EXPECT_EQ(history.history_queries.size(), 1u);
}

}  // namespace
}  // namespace orva
