// Communication panel and diagnostics on the real manager:
//  - Online starts the real manager against a Modbus server and a closed port: CONNECTED
//    (green) and ERROR (red) rows, the manager's log lines, the buttons following
//    running_changed; a device never reported shows STOPPED and zero counters;
//  - 600 log lines keep the last 500 (URL userinfo dropped); state colours per state
//    (MISSING_DRIVER red); coalesced rebuilds;
//  - RUNTIME_CONTROL through the real security engine: refused (deny, nothing happens, the
//    buttons grey) and granted after a login that has it; no security source allows both;
//  - diagnostics: raw driver id, status time, values in the cell text form, quality colours
//    (OFFLINE uncoloured), nothing refreshed without "Actualizar".
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTextBlock>

#include <gtest/gtest.h>

#include "comm/communication_manager.h"
#include "comm/ui/communication_panel.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/form_kit.h"
#include "stage5/model/security_model.h"
#include "stage5/security_engine.h"
#include "tests/comm/drivers/modbus_test_peer.h"
#include "tests/support/data_root.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/dialogs/shot.h"
#include "tests/support/net_helpers.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

std::string cell(QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text().toStdString() : std::string("<none>");
}

QString color(QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    if (!item || item->foreground().style() == Qt::NoBrush) return {};
    return item->foreground().color().name();
}

template <typename Done>
bool wait_for(Done done, int ms = 8000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class CommunicationPanelTest : public test::DialogTest {
protected:
    CommunicationPanelTest() : project(&tags), manager(&tags, &project) {}
    std::string add(const std::string& name, const std::string& driver, const Json& params = Json::object()) {
        return project.add_device(DeviceConfig(Json{{"name", name}, {"driver", driver}, {"params", params},
                                                    {"poll_ms", 100}, {"reconnect_ms", 250}, {"timeout_s", 0.5}}));
    }
    test::ScopedDataRoot root;
    TagStore tags;
    HmiProject project;
    CommunicationManager manager;
};

TEST_F(CommunicationPanelTest, RunningPanelOnARealModbusServerAndAClosedPort) {
    test::ModbusTestServer server;
    server.set_holding(0, 42);
    const std::string good = add("Prensa", "MODBUS_TCP", {{"host", "127.0.0.1"}, {"port", server.port()}});
    const std::string bad =
        add("Apagado", "MODBUS_TCP", {{"host", "127.0.0.1"}, {"port", test::free_loopback_port()}});
    add("Memoria", "SIM");
    ASSERT_TRUE(tags.add("P_HR0", "HR:0", "INT16", "MODBUS_TCP", 0, "", good, 100));
    ASSERT_TRUE(tags.add("A_HR0", "HR:0", "INT16", "MODBUS_TCP", 0, "", bad, 100));
    CommunicationPanel panel(&project, &manager);
    QTableWidget* t = panel.device_table();
    ASSERT_EQ(t->rowCount(), 3);
    EXPECT_EQ(cell(t, 0, 1), "Modbus TCP");
    EXPECT_EQ(cell(t, 0, 2), "STOPPED");
    EXPECT_EQ(cell(t, 0, 3), "0");
    EXPECT_TRUE(panel.run_button()->isEnabled());
    EXPECT_TRUE(panel.stop_button()->isEnabled());

    panel.run_button()->click();
    ASSERT_TRUE(manager.running());
    EXPECT_FALSE(panel.run_button()->isEnabled());
    EXPECT_TRUE(panel.stop_button()->isEnabled());
    ASSERT_TRUE(wait_for([&] {
        return t->rowCount() == 3 && cell(t, 0, 2) == "CONNECTED" && cell(t, 1, 2) == "ERROR";
    })) << cell(t, 0, 2) << " " << cell(t, 1, 2);
    EXPECT_EQ(color(t, 0, 2), QStringLiteral("#45d27a"));
    EXPECT_EQ(color(t, 1, 2), QStringLiteral("#ef5a5a"));
    EXPECT_EQ(cell(t, 2, 2), "STOPPED");
    EXPECT_EQ(color(t, 2, 2), QString());
    EXPECT_TRUE(panel.log_view()->toPlainText().startsWith(QStringLiteral("[INFO] Comunicación iniciada: 2 dispositivo(s).")));
    test::shot(&panel, QStringLiteral("communication_panel_running"));

    // Online again changes nothing.
    test::SignalRecorder<bool> running(&manager, &CommunicationManager::running_changed);
    panel.start_communication();
    EXPECT_EQ(running.count(), 0u);
    panel.stop_button()->click();
    EXPECT_FALSE(manager.running());
    EXPECT_TRUE(panel.run_button()->isEnabled());
    EXPECT_FALSE(panel.stop_button()->isEnabled());
    EXPECT_TRUE(panel.log_view()->toPlainText().endsWith(QStringLiteral("[INFO] Comunicación detenida.")));
}

TEST_F(CommunicationPanelTest, LogKeepsTheLast500LinesAndStatesAreColoured) {
    const std::string a = add("A", "MODBUS_TCP");
    CommunicationPanel panel(&project, &manager);
    for (int i = 1; i <= 600; ++i) panel.append_log(QStringLiteral("INFO"), QStringLiteral("línea %1").arg(i));
    QPlainTextEdit* log = panel.log_view();
    EXPECT_EQ(log->document()->blockCount(), 500);
    EXPECT_EQ(log->document()->firstBlock().text(), QStringLiteral("[INFO] línea 101"));
    EXPECT_EQ(log->document()->lastBlock().text(), QStringLiteral("[INFO] línea 600"));
    panel.append_log(QStringLiteral("ERROR"), QStringLiteral("fallo en opc.tcp://op:clave@127.0.0.1:4840"));
    EXPECT_EQ(log->document()->lastBlock().text(), QStringLiteral("[ERROR] fallo en opc.tcp://127.0.0.1:4840"));

    struct Case {
        const char* state;
        const char* color;
    } cases[] = {{"CONNECTED", "#45d27a"},      {"ERROR", "#ef5a5a"}, {"DISCONNECTED", "#ef5a5a"},
                 {"MISSING_DRIVER", "#ef5a5a"}, {"CONNECTING", ""},   {"STOPPED", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(CommunicationPanel::state_color(QString::fromUtf8(c.state)), QString::fromUtf8(c.color));
    }
}

TEST_F(CommunicationPanelTest, StatusBurstsAreCoalesced) {
    const std::string a = add("A", "MODBUS_TCP");
    CommunicationPanel panel(&project, &manager);
    const int before = panel.rebuild_count();
    for (int i = 0; i < 300; ++i)
        Q_EMIT manager.device_status(QString::fromStdString(a), QStringLiteral("CONNECTED"), QString(), Json::object());
    EXPECT_EQ(panel.rebuild_count(), before);
    ASSERT_TRUE(wait_for([&] { return panel.rebuild_count() > before; }));
    EXPECT_EQ(panel.rebuild_count(), before + 1);
}

// ---- security ----------------------------------------------------------------------------

constexpr const char* PASSWORD = "Clave-Segura-1";

Json user(const std::string& name, const std::string& role) {
    Json record = hash_password(PASSWORD, nullptr, 100000);
    record["username"] = name;
    record["display_name"] = name;
    record["roles"] = Json::array({role});
    record["enabled"] = true;
    record["must_change_password"] = false;
    return record;
}

TEST_F(CommunicationPanelTest, RuntimeControlAskedOfTheRealSecurityEngine) {
    Json settings = default_security_settings();
    settings["enabled"] = true;
    Json roles = settings["roles"];
    roles.push_back({{"role_id", "ROLE_COMM"}, {"name", "Comm"}, {"permissions", Json::array({"RUNTIME_CONTROL"})},
                     {"enabled", true}});
    roles.push_back({{"role_id", "ROLE_VIEW"}, {"name", "View"}, {"permissions", Json::array({"SCREEN_VIEW"})},
                     {"enabled", true}});
    settings["roles"] = roles;
    settings["users"] = Json::array({user("jefe", "ROLE_COMM"), user("mirón", "ROLE_VIEW")});
    project.security_settings = settings;
    SecurityEngine engine(&project, nullptr, false);
    ASSERT_EQ(tags.security_source(), &engine);
    test::SignalRecorder<QString, QString> denied(&engine, &SecurityEngine::permission_denied);

    CommunicationPanel panel(&project, &manager);
    EXPECT_FALSE(panel.run_button()->isEnabled());
    EXPECT_FALSE(panel.stop_button()->isEnabled());
    panel.start_communication();
    EXPECT_FALSE(manager.running());
    ASSERT_EQ(denied.count(), 1u);
    EXPECT_EQ(std::get<0>(denied.at(0)), QStringLiteral("RUNTIME_CONTROL"));
    EXPECT_EQ(std::get<1>(denied.at(0)), QStringLiteral("Comunicaciones"));

    ASSERT_TRUE(engine.login("mirón", PASSWORD).ok);
    EXPECT_FALSE(panel.run_button()->isEnabled());
    panel.start_communication();
    EXPECT_FALSE(manager.running());
    EXPECT_EQ(denied.count(), 2u);

    engine.logout("USER");
    ASSERT_TRUE(engine.login("jefe", PASSWORD).ok);
    EXPECT_TRUE(panel.run_button()->isEnabled());
    panel.run_button()->click();
    EXPECT_TRUE(manager.running());
    EXPECT_FALSE(panel.run_button()->isEnabled());
    EXPECT_TRUE(panel.stop_button()->isEnabled());

    // Logged out while running: Stop greys and is refused.
    engine.logout("USER");
    EXPECT_FALSE(panel.stop_button()->isEnabled());
    panel.stop_communication();
    EXPECT_TRUE(manager.running());
    EXPECT_EQ(denied.count(), 3u);
    ASSERT_TRUE(engine.login("jefe", PASSWORD).ok);
    panel.stop_communication();
    EXPECT_FALSE(manager.running());
}

// ---- diagnostics -------------------------------------------------------------------------

using DiagnosticsDialogTest = CommunicationPanelTest;

TEST_F(DiagnosticsDialogTest, Snapshot) {
    test::ModbusTestServer server;
    server.set_holding(0, 7);
    const std::string good = add("Prensa", "MODBUS_TCP", {{"host", "127.0.0.1"}, {"port", server.port()}});
    project.add_device(DeviceConfig(Json{{"name", "Nunca"}, {"driver", "SIEMENS_S7"}, {"enabled", false}}));
    ASSERT_TRUE(tags.add("b_prensa", "HR:0", "INT16", "MODBUS_TCP", 0, "", good, 100));
    ASSERT_TRUE(tags.add("a_flag", "", "BOOL", "SIM", true));
    ASSERT_TRUE(tags.add("C_real", "", "REAL", "SIM", 3.0));
    ASSERT_TRUE(tags.add("d_stale", "", "REAL", "SIM", 1.5));
    ASSERT_TRUE(tags.add("e_offline", "", "INT", "SIM", 1));
    tags.apply_driver_update("d_stale", 1.5, "STALE");
    tags.apply_driver_update("e_offline", 1, "OFFLINE");
    manager.start();
    ASSERT_TRUE(wait_for([&] { return tags.quality("b_prensa") == "GOOD"; }));

    DiagnosticsDialog dialog(&project, &manager, &tags);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Diagnóstico de comunicaciones"));
    EXPECT_EQ(dialog.size(), QSize(1120, 700));
    QTableWidget* d = dialog.device_table();
    ASSERT_EQ(d->rowCount(), 2);
    EXPECT_EQ(cell(d, 0, 1), "MODBUS_TCP");
    EXPECT_EQ(cell(d, 0, 2), "CONNECTED");
    EXPECT_FALSE(cell(d, 0, 7).empty());
    EXPECT_EQ(cell(d, 1, 1), "SIEMENS_S7");
    EXPECT_EQ(cell(d, 1, 2), "STOPPED");
    EXPECT_EQ(cell(d, 1, 4), "0");
    EXPECT_EQ(cell(d, 1, 7), "");

    QTableWidget* t = dialog.tag_table();
    ASSERT_EQ(t->columnCount(), 11);
    ASSERT_EQ(t->rowCount(), 5);
    const char* order[] = {"a_flag", "b_prensa", "C_real", "d_stale", "e_offline"};
    for (int r = 0; r < 5; ++r) EXPECT_EQ(cell(t, r, 0), order[r]);
    EXPECT_EQ(cell(t, 0, 1), "1");  // the table stores flags as 1/0
    EXPECT_EQ(cell(t, 1, 1), "7");
    EXPECT_EQ(color(t, 1, 2), QStringLiteral("#45d27a"));
    EXPECT_EQ(cell(t, 1, 6), good);
    EXPECT_EQ(cell(t, 1, 7), "HR:0");
    EXPECT_EQ(cell(t, 2, 1), "3.0");
    EXPECT_EQ(cell(t, 3, 2), "STALE");
    EXPECT_EQ(color(t, 3, 2), QStringLiteral("#ef5a5a"));
    EXPECT_EQ(cell(t, 4, 2), "OFFLINE");
    EXPECT_EQ(color(t, 4, 2), QString());
    test::shot(&dialog, QStringLiteral("communication_diagnostics"));

    // Nothing refreshes on its own; "Actualizar" does.
    server.set_holding(0, 8);
    ASSERT_TRUE(wait_for([&] { return tags.get("b_prensa") == 8; }));
    QApplication::processEvents();
    EXPECT_EQ(cell(t, 1, 1), "7");
    find_button(&dialog, QStringLiteral("Actualizar"))->click();
    EXPECT_EQ(cell(dialog.tag_table(), 1, 1), "8");
    manager.stop();
}

}  // namespace
}  // namespace orva
