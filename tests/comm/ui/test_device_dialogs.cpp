// Device dialogs on the real driver registry and communication manager:
//  - the parameter table (69 rows, 8 ids, "SIM" empty, kinds and choices), driver labels and
//    the "Destino" column per driver without URL userinfo;
//  - the editor: a new device on the first driver by label, stored values only for the
//    device's own driver, the learned S7 profile dropped, family-id params kept, clamping,
//    non-numeric numbers shown as defaults, masked and untrimmed secrets, dependency status;
//  - the manager: tables, add/edit/delete, the connection test on a worker against the
//    Snap7 server, a Modbus server, a closed port and a black-holing proxy (the GUI keeps
//    running, Cancel ends the wait, no box), the manager restarted only when it ran, the
//    learned profile merged into the project, masked info values, coalesced rebuilds, and
//    the Arduino bridge window.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <set>

#include "comm/communication_manager.h"
#include "comm/driver_registry.h"
#include "comm/ui/device_task.h"
#include "comm/ui/device_dialogs.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/modal_driver.h"
#include "tests/comm/drivers/modbus_test_peer.h"
#include "tests/comm/drivers/s7_test_peer.h"
#include "tests/support/data_root.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/dialogs/shot.h"
#include "tests/support/net_helpers.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

DeviceConfig device(const std::string& name, const std::string& driver, const Json& params = Json::object()) {
    return DeviceConfig(Json{{"name", name}, {"driver", driver}, {"params", params}});
}

std::string cell(QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text().toStdString() : std::string("<none>");
}

int row_of(QTableWidget* table, const std::string& id) {
    for (int r = 0; r < table->rowCount(); ++r)
        if (cell(table, r, 7) == id) return r;
    return -1;
}

// ---- schemas ---------------------------------------------------------------------------

TEST(DriverSchemas, RowsKindsAndDefaults) {
    const std::map<std::string, int> counts = {{"OPC_UA", 8},     {"KEPWARE_NATIVE", 14}, {"KEPWARE_OPC_UA", 8},
                                               {"MODBUS_TCP", 4}, {"MODBUS_RTU", 7},      {"SIEMENS_S7", 18},
                                               {"ALLEN_BRADLEY", 4}, {"ARDUINO_NATIVE", 6}, {"SIM", 0}};
    int total = 0;
    ASSERT_EQ(DRIVER_SCHEMAS.size(), counts.size());
    const std::set<std::string> kinds = {"text", "password", "int", "float", "bool", "choice"};
    for (const auto& [id, rows] : DRIVER_SCHEMAS) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(counts.count(id));
        EXPECT_EQ(static_cast<int>(rows.size()), counts.at(id));
        total += static_cast<int>(rows.size());
        std::set<std::string> keys;
        for (const DriverParamRow& row : rows) {
            SCOPED_TRACE(row.key);
            EXPECT_TRUE(kinds.count(row.kind));
            EXPECT_TRUE(keys.insert(row.key).second);
            if (row.kind == "choice") {
                EXPECT_NE(std::find(row.choices.begin(), row.choices.end(), row.default_value.get<std::string>()),
                          row.choices.end());
            }
            if (row.kind == "int") {
                EXPECT_TRUE(row.default_value.is_number_integer());
            }
            if (row.kind == "float") {
                EXPECT_TRUE(row.default_value.is_number_float());
            }
        }
    }
    EXPECT_EQ(total, 69);
    for (const char* family : {"SIEMENS_S7_200_ETHERNET", "SIEMENS_S7_300_ETHERNET", "SIEMENS_S7_400_ETHERNET",
                               "SIEMENS_S7_1200_ETHERNET", "SIEMENS_S7_1500_ETHERNET", "SIEMENS_S7_200_PPI"})
        EXPECT_EQ(driver_schema(family), nullptr) << family;
    const auto& s7 = *driver_schema("SIEMENS_S7");
    EXPECT_EQ(s7[8].key, "scan_reconnect_settle_ms");
    EXPECT_EQ(s7[8].default_value, 350);
    EXPECT_EQ(driver_schema("KEPWARE_NATIVE")->at(0).default_value, "http://127.0.0.1:57412/config/v1");
}

TEST(DriverSchemas, LabelsAndTargets) {
    EXPECT_EQ(_driver_label("siemens_s7"), QStringLiteral("Siemens S7 directo"));
    EXPECT_EQ(_driver_label("NO_SUCH"), QStringLiteral("NO_SUCH"));
    struct Case {
        DeviceConfig device;
        const char* want;
    } cases[] = {
        {device("k", "KEPWARE_NATIVE"), "http://127.0.0.1:57412/config/v1"},
        {device("k", "KEPWARE_NATIVE", {{"config_api", "https://admin:pw@10.0.0.5:57512/config/v1"}}),
         "https://10.0.0.5:57512/config/v1"},
        {device("u", "OPC_UA", {{"endpoint", "opc.tcp://user:secret@127.0.0.1:4840"}}), "opc.tcp://127.0.0.1:4840"},
        {device("u", "KEPWARE_OPC_UA", {{"endpoint", "opc.tcp://127.0.0.1:49320"}}), "opc.tcp://127.0.0.1:49320"},
        {device("r", "MODBUS_RTU", {{"port", "COM3"}, {"baudrate", 19200}}), "COM3 @ 19200"},
        {device("a", "ARDUINO_NATIVE"), " @ "},
        {device("ab", "ALLEN_BRADLEY", {{"host", "127.0.0.1"}}), "127.0.0.1"},
        {device("s", "SIEMENS_S7_1200_ETHERNET", {{"host", "127.0.0.1"}}), "127.0.0.1"},
        {device("m", "MODBUS_TCP"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device.driver_text());
        EXPECT_EQ(device_target(c.device).toStdString(), c.want);
    }
}

// ---- editor ----------------------------------------------------------------------------

class DeviceEditDialogTest : public test::DialogTest {
protected:
    DeviceConfig s7 = device("PLC1", "SIEMENS_S7",
                             {{"host", "127.0.0.1"}, {"port", 1102}, {"rack", 0}, {"slot", 2},
                              {"_last_good_connection_profile", "RACK_SLOT"}, {"encoding", "  utf-8 "}});
};

TEST_F(DeviceEditDialogTest, NewDeviceOpensOnTheFirstDriverWithItsDefaults) {
    DeviceEditDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Agregar dispositivo"));
    EXPECT_EQ(dialog.size(), QSize(600, 560));
    EXPECT_EQ(dialog.name_edit()->text(), QStringLiteral("Nuevo dispositivo"));
    EXPECT_EQ(dialog.driver_combo()->currentText(), QStringLiteral("Allen-Bradley EtherNet/IP"));
    EXPECT_EQ(dialog.driver_combo()->current_key(), QStringLiteral("ALLEN_BRADLEY"));
    EXPECT_TRUE(dialog.enabled_box()->isChecked());
    EXPECT_EQ(dialog.poll_spin()->value(), 500);
    EXPECT_EQ(dialog.reconnect_spin()->value(), 2000);
    EXPECT_DOUBLE_EQ(dialog.timeout_spin()->value(), 3.0);
    EXPECT_EQ(dialog.poll_spin()->minimum(), 50);
    EXPECT_EQ(dialog.reconnect_spin()->minimum(), 250);
    EXPECT_EQ(dialog.param_keys(), (std::vector<std::string>{"host", "slot", "micro800", "route"}));
    const DeviceConfig out = dialog.result_config();
    EXPECT_EQ(out.params, (Json{{"host", "192.168.0.10"}, {"slot", 0}, {"micro800", false}, {"route", ""}}));
    EXPECT_EQ(out.id_text().rfind("DEV_", 0), 0u);
    EXPECT_EQ(out.name_text(), "Nuevo dispositivo");
    // The PPI entry is listed as missing its dependency.
    const int ppi = dialog.driver_combo()->findData(QStringLiteral("SIEMENS_S7_200_PPI"));
    ASSERT_GE(ppi, 0);
    EXPECT_TRUE(dialog.driver_combo()->itemText(ppi).endsWith(QStringLiteral("  [DEPENDENCIA FALTANTE]")));
}

TEST_F(DeviceEditDialogTest, StoredValuesOnlyForTheDevicesOwnDriver) {
    DeviceEditDialog dialog(&s7);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Editar dispositivo"));
    auto host = [&] { return qobject_cast<QLineEdit*>(dialog.param_field("host"))->text(); };
    EXPECT_EQ(host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(qobject_cast<QSpinBox*>(dialog.param_field("slot"))->value(), 2);
    dialog.driver_combo()->select_key(QStringLiteral("MODBUS_TCP"));
    EXPECT_EQ(host(), QStringLiteral("192.168.0.10"));
    EXPECT_EQ(qobject_cast<QSpinBox*>(dialog.param_field("port"))->value(), 502);
    dialog.driver_combo()->select_key(QStringLiteral("SIEMENS_S7"));
    EXPECT_EQ(host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(qobject_cast<QSpinBox*>(dialog.param_field("port"))->value(), 1102);
    EXPECT_EQ(dialog.status_label()->text(), QStringLiteral("● Driver disponible"));
    EXPECT_TRUE(dialog.status_label()->styleSheet().contains(QStringLiteral("#43c978")));
    test::shot(&dialog, QStringLiteral("device_edit_s7"));

    // OK without change: exactly the schema keys, the learned profile dropped, text untrimmed.
    const DeviceConfig out = dialog.result_config();
    EXPECT_EQ(out.device_id, s7.device_id);
    EXPECT_EQ(out.params.size(), 18u);
    EXPECT_FALSE(out.params.contains("_last_good_connection_profile"));
    EXPECT_EQ(out.params["encoding"], "  utf-8 ");
    EXPECT_EQ(out.params["retry_delay"], 1.0);
}

TEST_F(DeviceEditDialogTest, FamilyDriverKeepsItsStoredParams) {
    const Json params = {{"host", "127.0.0.1"}, {"rack", 0}, {"slot", 1}, {"local_tsap", "0x1000"}};
    DeviceConfig family = device("S7-1200", "SIEMENS_S7_1200_ETHERNET", params);
    DeviceEditDialog dialog(&family);
    EXPECT_TRUE(dialog.param_keys().empty());
    EXPECT_EQ(dialog.result_config().params, params);
    // Another driver chosen: that driver's fields, no stored values carried.
    dialog.driver_combo()->select_key(QStringLiteral("SIEMENS_S7_300_ETHERNET"));
    EXPECT_EQ(dialog.result_config().params, Json::object());
}

TEST_F(DeviceEditDialogTest, NameFallbackUnknownDriverClampingAndBadNumbers) {
    DeviceConfig odd = device("x", "NO_SUCH_DRIVER", {{"host", "h"}});
    DeviceEditDialog unknown(&odd);
    EXPECT_EQ(unknown.driver_combo()->current_key(), QStringLiteral("ALLEN_BRADLEY"));
    unknown.name_edit()->setText(QStringLiteral("   "));
    const DeviceConfig out = unknown.result_config();
    EXPECT_EQ(out.name_text(), "Dispositivo");
    EXPECT_EQ(out.driver_text(), "ALLEN_BRADLEY");
    EXPECT_EQ(out.params["host"], "192.168.0.10");

    DeviceConfig stored = device("m", "MODBUS_TCP", {{"port", 20000000}, {"unit_id", "abc"}, {"retries", "7"}});
    DeviceEditDialog edit(&stored);
    EXPECT_EQ(qobject_cast<QSpinBox*>(edit.param_field("port"))->value(), 10000000);
    EXPECT_EQ(qobject_cast<QSpinBox*>(edit.param_field("unit_id"))->value(), 1);
    EXPECT_EQ(qobject_cast<QSpinBox*>(edit.param_field("retries"))->value(), 7);
    EXPECT_EQ(edit.result_config().params["port"], 10000000);

    DeviceConfig arduino = device("a", "ARDUINO_NATIVE", {{"handshake_timeout_s", "lento"}});
    DeviceEditDialog floats(&arduino);
    EXPECT_DOUBLE_EQ(qobject_cast<QDoubleSpinBox*>(floats.param_field("handshake_timeout_s"))->value(), 2.5);
}

TEST_F(DeviceEditDialogTest, SecretsAreMaskedAndKeptAsTyped) {
    DeviceConfig kep = device("k", "KEPWARE_NATIVE", {{"config_password", " p w "}, {"verify_ssl", false}});
    DeviceEditDialog dialog(&kep);
    int secrets = 0;
    for (const std::string& key : dialog.param_keys()) {
        auto* edit = qobject_cast<QLineEdit*>(dialog.param_field(key));
        const bool is_password = key.find("password") != std::string::npos;
        if (!edit) continue;
        SCOPED_TRACE(key);
        EXPECT_EQ(edit->echoMode() == QLineEdit::Password, is_password);
        EXPECT_EQ(edit->property("orva_secret").toBool(), is_password);
        secrets += is_password;
    }
    EXPECT_EQ(secrets, 2);
    EXPECT_EQ(dialog.result_config().params["config_password"], " p w ");
    EXPECT_EQ(dialog.result_config().params["verify_ssl"], false);
}

TEST_F(DeviceEditDialogTest, MissingDependencyStatus) {
    // A registry whose OPC UA class lacks its library.
    DriverRegistry registry;
    register_builtin_drivers(registry);
    DriverClass ua = *registry.get("OPC_UA");
    ua.dependency_status = [] { return DependencyStatus{false, "cliente OPC UA no instalado."}; };
    registry.register_driver(ua);
    DeviceConfig opc = device("UA", "OPC_UA", {{"endpoint", "opc.tcp://127.0.0.1:4840"}});
    DeviceEditDialog dialog(&opc, nullptr, &registry);
    EXPECT_EQ(dialog.status_label()->text(), QStringLiteral("● Dependencia faltante: cliente OPC UA no instalado."));
    EXPECT_TRUE(dialog.status_label()->styleSheet().contains(QStringLiteral("#e7a23b")));
    EXPECT_TRUE(dialog.driver_combo()->currentText().endsWith(QStringLiteral("[DEPENDENCIA FALTANTE]")));
    test::shot(&dialog, QStringLiteral("device_edit_opcua_missing"));
}

// ---- manager ---------------------------------------------------------------------------

class DeviceManagerDialogTest : public test::DialogTest {
protected:
    DeviceManagerDialogTest() : project(&tags), manager(&tags, &project) {}
    ~DeviceManagerDialogTest() override { EXPECT_TRUE(DeviceTask::wait_idle(20000)); }

    std::string add(const DeviceConfig& d) { return project.add_device(d); }
    void select(DeviceManagerDialog& dialog, const std::string& id) {
        dialog.rebuild();
        const int row = row_of(dialog.device_table(), id);
        ASSERT_GE(row, 0);
        dialog.device_table()->selectRow(row);
    }

    test::ScopedDataRoot root;
    TagStore tags;
    HmiProject project;
    CommunicationManager manager;
};

TEST_F(DeviceManagerDialogTest, TablesShowDevicesAndDrivers) {
    const std::string ab = add(device("Línea AB", "ALLEN_BRADLEY", {{"host", "127.0.0.1"}}));
    const std::string odd = add(device("Viejo", "NO_SUCH"));
    DeviceManagerDialog dialog(&project, &manager);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Communication Manager — Dispositivos"));
    QTableWidget* t = dialog.device_table();
    ASSERT_EQ(t->rowCount(), 2);
    EXPECT_EQ(cell(t, 0, 0), "Línea AB");
    EXPECT_EQ(cell(t, 0, 1), "Allen-Bradley EtherNet/IP");
    EXPECT_EQ(cell(t, 0, 2), "127.0.0.1");
    EXPECT_EQ(cell(t, 0, 3), "STOPPED");
    EXPECT_EQ(cell(t, 0, 4), "500 ms");
    EXPECT_EQ(cell(t, 0, 5), "0");
    EXPECT_EQ(cell(t, 0, 6), "0");
    EXPECT_EQ(cell(t, 0, 7), ab);
    EXPECT_EQ(cell(t, 1, 1), "NO_SUCH");
    EXPECT_EQ(cell(t, 1, 7), odd);

    QTableWidget* d = dialog.driver_table();
    ASSERT_EQ(d->columnCount(), 5);
    ASSERT_EQ(d->rowCount(), 15);
    EXPECT_EQ(cell(d, 0, 0), "Allen-Bradley EtherNet/IP");
    bool ppi = false;
    for (int r = 0; r < d->rowCount(); ++r) {
        if (cell(d, r, 0) != "Siemens S7-200 Serial/PPI (RS-485)") continue;
        ppi = true;
        EXPECT_EQ(cell(d, r, 1), "NO");
        EXPECT_FALSE(cell(d, r, 4).empty());
    }
    EXPECT_TRUE(ppi);
    EXPECT_NE(dialog.findChild<QPushButton*>(QStringLiteral("primaryButton")), nullptr);
    EXPECT_EQ(dialog.findChild<QPushButton*>(QStringLiteral("primaryButton"))->text(), QStringLiteral("Probar conexión"));
    test::shot(&dialog, QStringLiteral("device_manager"));
}

TEST_F(DeviceManagerDialogTest, DeviceTableFollowsTheRunningManager) {
    test::ModbusTestServer server;
    const std::string id = add(DeviceConfig(Json{{"name", "MB"}, {"driver", "MODBUS_TCP"}, {"poll_ms", 100},
                                                 {"params", {{"host", "127.0.0.1"}, {"port", server.port()}}}}));
    DeviceManagerDialog dialog(&project, &manager);
    manager.start();
    QElapsedTimer clock;
    clock.start();
    while (cell(dialog.device_table(), 0, 3) != "CONNECTED" && clock.elapsed() < 8000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(cell(dialog.device_table(), 0, 3), "CONNECTED");
    EXPECT_EQ(cell(dialog.device_table(), 0, 7), id);
    manager.stop();
}

TEST_F(DeviceManagerDialogTest, AddEditDelete) {
    DeviceManagerDialog dialog(&project, &manager);
    test::SignalRecorder<> changed(&dialog, &DeviceManagerDialog::changed);
    {
        ModalDriver driver([](QWidget* modal) {
            auto* editor = qobject_cast<DeviceEditDialog*>(modal);
            ASSERT_NE(editor, nullptr);
            editor->name_edit()->setText(QStringLiteral("  Prensa  "));
            editor->driver_combo()->select_key(QStringLiteral("MODBUS_TCP"));
            qobject_cast<QLineEdit*>(editor->param_field("host"))->setText(QStringLiteral("127.0.0.1"));
            editor->accept();
        });
        dialog.add_device();
        ASSERT_TRUE(driver.fired());
    }
    ASSERT_EQ(project.devices.size(), 1u);
    const std::string id = project.devices.front().first;
    EXPECT_EQ(project.devices.at(id).name_text(), "Prensa");
    EXPECT_EQ(changed.count(), 1u);
    EXPECT_EQ(cell(dialog.device_table(), 0, 2), "127.0.0.1");

    select(dialog, id);
    {
        ModalDriver driver([](QWidget* modal) {
            auto* editor = qobject_cast<DeviceEditDialog*>(modal);
            ASSERT_NE(editor, nullptr);
            EXPECT_EQ(editor->name_edit()->text(), QStringLiteral("Prensa"));
            editor->poll_spin()->setValue(750);
            editor->accept();
        });
        dialog.edit_device();
        ASSERT_TRUE(driver.fired());
    }
    EXPECT_EQ(project.devices.at(id).poll_ms, 750);
    EXPECT_EQ(changed.count(), 2u);
    EXPECT_EQ(cell(dialog.device_table(), 0, 4), "750 ms");

    // Cancelled editor, and No to the question: nothing changes.
    select(dialog, id);
    {
        ModalDriver driver([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
        dialog.edit_device();
    }
    prompts.answer_question = false;
    dialog.delete_device();
    EXPECT_EQ(project.devices.size(), 1u);
    EXPECT_EQ(changed.count(), 2u);
    prompts.answer_question = true;
    dialog.delete_device();
    EXPECT_TRUE(project.devices.empty());
    EXPECT_EQ(changed.count(), 3u);
    ASSERT_EQ(prompts.of("question").size(), 2u);
    EXPECT_EQ(prompts.of("question")[0].title, QStringLiteral("Eliminar dispositivo"));
    EXPECT_EQ(prompts.of("question")[0].text,
              QStringLiteral("¿Eliminar este dispositivo? Los TAGs quedarán sin dispositivo."));
    // No selection: nothing at all.
    dialog.edit_device();
    dialog.delete_device();
    dialog.test_device();
    EXPECT_EQ(prompts.calls.size(), 2u);
}

TEST_F(DeviceManagerDialogTest, TestOnSnap7ShowsInfoLinesAndStoresTheLearnedProfile) {
    test::S7TestServer server;
    DeviceConfig s7 = server.device("PLC");
    s7.params["password"] = "clave-s7";
    const std::string id = add(s7);
    DeviceManagerDialog dialog(&project, &manager);
    select(dialog, id);
    dialog.test_device();
    ASSERT_EQ(prompts.calls.size(), 1u) << prompts.calls[0].text.toStdString();
    EXPECT_EQ(prompts.calls[0].kind, QStringLiteral("information"));
    EXPECT_EQ(prompts.calls[0].title, QStringLiteral("Conexión correcta"));
    const QStringList lines = prompts.calls[0].text.split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("Conexión correcta"));
    EXPECT_EQ(lines[1], QString());
    for (int i = 2; i < lines.size(); ++i) EXPECT_TRUE(lines[i].contains(QStringLiteral(": "))) << lines[i].toStdString();
    EXPECT_FALSE(prompts.calls[0].text.contains(QStringLiteral("clave-s7")));
    const Json& params = project.devices.at(id).params;
    ASSERT_TRUE(params.contains("_last_good_connection_profile"));
    EXPECT_TRUE(params["_last_good_connection_profile"].is_string());
    EXPECT_FALSE(manager.running());
}

TEST_F(DeviceManagerDialogTest, TestResultsOnModbusClosedPortMissingDependencyAndSim) {
    test::ModbusTestServer server;
    const std::string ok = add(device("MB", "MODBUS_TCP", {{"host", "127.0.0.1"}, {"port", server.port()}}));
    const std::string closed =
        add(device("Cerrado", "MODBUS_TCP", {{"host", "127.0.0.1"}, {"port", test::free_loopback_port()}}));
    const std::string ppi = add(device("PPI", "SIEMENS_S7_200_PPI"));
    const std::string unknown = add(device("X", "NO_SUCH"));
    const std::string sim = add(device("Memoria", "SIM"));
    const Json ppi_before = project.devices.at(ppi).to_dict();
    DeviceManagerDialog dialog(&project, &manager);
    struct Case {
        std::string id;
        const char* kind;
        const char* title;
    } cases[] = {{ok, "information", "Conexión correcta"},
                 {closed, "critical", "Error de conexión"},
                 {ppi, "critical", "Error de conexión"},
                 {unknown, "critical", "Error de conexión"},
                 {sim, "information", "Conexión correcta"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        prompts.calls.clear();
        select(dialog, c.id);
        dialog.test_device();
        ASSERT_EQ(prompts.calls.size(), 1u);
        EXPECT_EQ(prompts.calls[0].kind.toStdString(), c.kind);
        EXPECT_EQ(prompts.calls[0].title.toStdString(), c.title);
    }
    select(dialog, unknown);
    prompts.calls.clear();
    dialog.test_device();
    EXPECT_EQ(prompts.calls[0].text, QStringLiteral("Driver no registrado."));
    select(dialog, ppi);
    prompts.calls.clear();
    dialog.test_device();
    EXPECT_EQ(prompts.calls[0].text.toStdString(), driver_registry().get("SIEMENS_S7_200_PPI")->dependency_status().detail);
    EXPECT_EQ(project.devices.at(ppi).to_dict(), ppi_before);
}

TEST_F(DeviceManagerDialogTest, HungPeerKeepsTheGuiRunningAndCancelEndsTheWait) {
    test::S7TestServer server;
    auto proxy = std::make_unique<test::S7WireProxy>(server.port());
    proxy->black_hole = true;
    DeviceConfig s7 = server.device("Colgado");
    s7.params["port"] = proxy->port();
    s7.params["connection_mode"] = "RACK_SLOT";
    s7.timeout_s = 60.0;
    s7.enabled = false;  // no worker of the manager's own on the hung peer
    const std::string id = add(s7);
    // A running manager is stopped for the test and started again.
    manager.start();
    ASSERT_TRUE(manager.running());
    test::SignalRecorder<bool> running(&manager, &CommunicationManager::running_changed);
    DeviceManagerDialog dialog(&project, &manager);
    select(dialog, id);

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    bool second_call_returned = false;
    ModalDriver driver([&](QWidget* modal) {
        EXPECT_TRUE(dialog.test_busy());
        // A second test while one runs does nothing.
        dialog.test_device();
        second_call_returned = true;
        QTimer::singleShot(400, modal, [modal] {
            QAbstractButton* cancel = find_button(modal, QStringLiteral("Cancelar"));
            ASSERT_NE(cancel, nullptr);
            cancel->click();
        });
    });
    dialog.test_device();
    ASSERT_TRUE(driver.fired());
    EXPECT_TRUE(second_call_returned);
    EXPECT_FALSE(dialog.test_busy());
    // Ended by Cancel: the driver is still waiting on the peer.
    EXPECT_EQ(DeviceTask::running(), 1);
    EXPECT_GT(ticks, 0);  // events kept running during the wait
    EXPECT_TRUE(prompts.calls.empty());
    EXPECT_TRUE(manager.running());
    ASSERT_EQ(running.count(), 2u);
    EXPECT_FALSE(std::get<0>(running.at(0)));
    EXPECT_TRUE(std::get<0>(running.at(1)));
    // The late answer reaches nobody.
    proxy.reset();
    ASSERT_TRUE(DeviceTask::wait_idle(20000));
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_TRUE(prompts.calls.empty());
    manager.stop();
}

// A driver whose connection information carries credentials.
class InfoDriver : public BaseDriver {
public:
    using BaseDriver::BaseDriver;
    bool connect() override { return true; }
    void disconnect() override {}
    bool is_connected() override { return true; }
    Json connection_info() override {
        return {{"endpoint", "opc.tcp://op:pw-1@127.0.0.1:4840"}, {"password", "pw-1"}, {"api_token", "tk-123"},
                {"client_secret", "s3"}, {"session", 7}};
    }

protected:
    DriverValue do_read(const std::string&, const std::string&, const Json&) override { return DriverValue(); }
    DriverValue do_write(const std::string&, const Json&, const std::string&, const Json&) override {
        return DriverValue();
    }
};

TEST_F(DeviceManagerDialogTest, TestMasksSecretInfoValues) {
    static DriverRegistry registry;  // outlives any worker
    if (!registry.get("INFO")) {
        DriverClass cls;
        cls.id = "INFO";
        cls.label = "Info";
        cls.dependency_status = [] { return DependencyStatus{true, ""}; };
        cls.create = [](const DeviceConfig& c) -> std::unique_ptr<BaseDriver> { return std::make_unique<InfoDriver>(c); };
        registry.register_driver(cls);
    }
    manager.set_driver_registry(&registry);
    const std::string id = add(device("I", "INFO", {{"password", "pw-1"}}));
    DeviceManagerDialog dialog(&project, &manager);
    select(dialog, id);
    dialog.test_device();
    ASSERT_EQ(prompts.calls.size(), 1u);
    const QString text = prompts.calls[0].text;
    EXPECT_EQ(text, QStringLiteral("Conexión correcta\n\nendpoint: opc.tcp://127.0.0.1:4840\npassword: ***\n"
                                   "api_token: ***\nclient_secret: ***\nsession: 7"));
}

TEST_F(DeviceManagerDialogTest, StatusBurstsAreCoalesced) {
    const std::string id = add(device("A", "MODBUS_TCP"));
    DeviceManagerDialog dialog(&project, &manager);
    const int before = dialog.rebuild_count();
    for (int i = 0; i < 200; ++i)
        Q_EMIT manager.device_status(QString::fromStdString(id), QStringLiteral("CONNECTED"), QString(), Json::object());
    EXPECT_EQ(dialog.rebuild_count(), before);
    QElapsedTimer clock;
    clock.start();
    while (dialog.rebuild_count() == before && clock.elapsed() < 2000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(dialog.rebuild_count(), before + 1);
}

TEST_F(DeviceManagerDialogTest, ArduinoBridgeWindow) {
    ArduinoBridgeDialog window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Arduino nativo — Puente ORVA HMI"));
    EXPECT_EQ(window.size(), QSize(820, 620));
    const QString sketch = ArduinoBridgeDialog::example_sketch();
    ASSERT_TRUE(sketch.endsWith('\n'));
    const QStringList lines = sketch.left(sketch.size() - 1).split('\n');
    ASSERT_EQ(lines.size(), 20);
    EXPECT_EQ(lines[0], QStringLiteral("#include \"ORVA_HMI_Arduino.h\""));
    EXPECT_EQ(lines[9], QStringLiteral("  ORVA_HMI.begin(Serial, \"Mi Arduino\");"));
    EXPECT_EQ(lines[19], QStringLiteral("// ORVA_HMI_EXPOSE(otra, true);  // dentro de setup()"));
    EXPECT_EQ(by_test_id<QPlainTextEdit>(&window, QStringLiteral("sketch"))->toPlainText(), sketch);
    find_button(&window, QStringLiteral("Copiar ejemplo"))->click();
    EXPECT_EQ(QApplication::clipboard()->text(), sketch);
    find_button(&window, QStringLiteral("Abrir carpeta del puente"))->click();
    ASSERT_EQ(prompts.calls.size(), 1u);
    EXPECT_EQ(prompts.calls[0].title, QStringLiteral("Puente Arduino"));
    EXPECT_TRUE(prompts.calls[0].text.endsWith(QStringLiteral("arduino_native")));
    test::shot(&window, QStringLiteral("device_manager_arduino"));
}

}  // namespace
}  // namespace orva
