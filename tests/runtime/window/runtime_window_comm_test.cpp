// The runtime window's two communication modes (offscreen, own data root). Proves:
// - the mode table: case of `comm_mode`, deployment or none, token in the record or only in
//   the default record, no token anywhere (embedded with the error line);
// - the engine references after an embedded start, a stop and a service start;
// - in service mode a device write waits for the service (never the stopped embedded
//   manager's "Comunicación Online no iniciada."), and embedded mode writes the device again;
// - the online button and status texts follow the link, and the heartbeat the live mode;
// - an operator without RUNTIME_CONTROL cannot start or stop, while a load still does.
#include <QApplication>
#include <QStatusBar>
#include <gtest/gtest.h>

#include <string>

#include "comm/communication_manager.h"
#include "comm/model/device_config.h"
#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "runtime/link/remote_comm_client.h"
#include "runtime/model/data_folders.h"
#include "runtime/model/deployment.h"
#include "runtime/window/runtime_window.h"
#include "stage4/alarm_engine.h"
#include "stage4/audit_trail_engine.h"
#include "stage4/export_manager.h"
#include "stage4/historian_engine.h"
#include "stage4/integration_manager.h"
#include "stage4/remote_alarm_mirror.h"
#include "stage4/stage4_services.h"
#include "stage4/stage4_storage.h"
#include "stage5/security_engine.h"
#include "tests/comm/drivers/modbus_test_peer.h"
#include "tests/runtime/link/scripted_link_server.h"
#include "tests/support/data_root.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/net_helpers.h"
#include "tests/support/scoped_env.h"

namespace orva::window_tests {
namespace {

using test::wait_until;

// A file that cannot be read gives an empty string, so a later search in it fails as an ordinary
// expectation instead of dereferencing an empty result.
std::string read_text(const std::string& path) {
    auto bytes = read_file_bytes(path);
    return bytes ? *bytes : std::string();
}

class RuntimeWindowComm : public ::testing::Test {
protected:
    // A project with one Modbus device nobody serves and the link on `service_port`.
    std::string project_file(const std::string& name, int service_port, const Json& security = nullptr,
                             int device_port = 0) {
        // The project keeps a pointer to this store, so the store is declared first and destroyed
        // last.
        TagStore tags;
        HmiProject project(&tags);
        project.name = "Planta";
        DeviceConfig plc;
        plc.device_id = "DEV_MB";
        plc.driver = "MODBUS_TCP";
        plc.poll_ms = 100;
        plc.reconnect_ms = 200;
        plc.timeout_s = 0.2;
        // Port 0 stands for "pick a free one", where nothing listens. A test that needs a live
        // device passes its server's port instead. No retries and a 0.2 s timeout keep the failed
        // attempts short.
        plc.params = Json{{"host", "127.0.0.1"}, {"port", device_port ? device_port : test::free_loopback_port()}, {"retries", 0}};
        project.add_device(plc);
        tags.add("Motor", "HR:1", "INT16", "MODBUS_TCP", 0, "", "DEV_MB", 100);
        tags.add("Luz", "", "BOOL", "SIM", 0);
        // This port is what the service client connects to: ModeTable passes dead_port_ here and
        // reads the same number back from remote_comm->port.
        project.runtime_settings = Json{{"service_host", "127.0.0.1"}, {"service_port", service_port},
                                        {"state_cache_enabled", false}};
        // A null argument leaves the project's own security settings as its constructor made them.
        if (!security.is_null()) project.security_settings = security;
        return project.save(root_.file(name));
    }
    // An empty token leaves the key out altogether, so the record really has no token and the
    // window has to look in the default record.
    Json record(const std::string& path, const std::string& token) {
        Json r{{"project_path", path}};
        if (!token.empty()) r["service_token"] = token;
        return r;
    }
    // Deferred deletes are sent explicitly because a plain processEvents call outside a running
    // loop does not have to deliver them. Handling one round can post new events, hence three
    // rounds.
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QApplication::processEvents();
        }
    }

    // Declared first, so it is destroyed last, after the prompts and the environment have been put
    // back.
    test::ScopedDataRoot root_;
    test::RecordingPrompts prompts_;
    // Holds the address of prompts_, which therefore has to be declared before it.
    ScopedUiPrompts scope_{&prompts_};
    test::ScopedEnv allow_{"ORVA_RUNTIME_ALLOW_RUZI", std::string("1")};
    // Chosen once per test and never listened on by the test, so a service client aimed at it
    // keeps trying without getting a link.
    const int dead_port_ = test::free_loopback_port();
};

// Each row builds a new window over the same project file and checks which mode its start chose,
// and with which token.
TEST_F(RuntimeWindowComm, ModeTable) {
    // In a row, an empty own_token leaves the token out of the record, an empty default_token
    // means that no default record is written, and a null log_line skips the log check. The two
    // token texts differ so that the result shows which record supplied it.
    const struct {
        const char* what;
        const char* comm_mode;
        bool managed;
        const char* own_token;
        const char* default_token;
        const char* mode;
        const char* token;
        const char* log_line;
    } cases[] = {
        {"Service in any case without a deployment", "Service", false, "", "", "embedded", "",
         "Runtime directo: usando comunicación embebida para evitar dependencia de Communication Service."},
        {"embedded with a deployment", "embedded", true, "propio", "", "embedded", "", nullptr},
        {"service with the record's token", "service", true, "propio", "general", "service", "propio", nullptr},
        {"token from the default record", " SERVICE ", true, "", "general", "service", "general", nullptr},
        {"any other value means service", "remoto", true, "propio", "", "service", "propio", nullptr},
        {"no token anywhere", "service", true, "", "", "embedded", "",
         "Service mode sin token IPC; se cambia a comunicación embebida."},
    };
    const std::string path = project_file("planta.ruzi", dead_port_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The default record would otherwise survive into the next rows: the "general" token
        // written for the fourth row would give the last row a token and turn its expected
        // embedded mode into service. Removing a file that does not exist is no error, so the
        // first round passes too.
        std::filesystem::remove(deployment_file());
        if (*c.default_token) atomic_json_write(deployment_file(), Json{{"service_token", c.default_token}}, true);
        // With a record the constructor opens the project and starts communication by itself. With
        // an empty object the window stays without a project until load_project below.
        orva::RuntimeWindow window(std::nullopt, c.managed ? record(path, c.own_token) : Json::object(), true,
                                   std::string(c.comm_mode));
        if (!c.managed) {
            ASSERT_TRUE(window.load_project(path));
        }
        EXPECT_EQ(window.active_comm_mode, c.mode);
        // The remote client exists exactly when the mode is service, so the row's mode text
        // decides both checks.
        EXPECT_EQ(window.remote_comm != nullptr, std::string(c.mode) == "service");
        if (window.remote_comm) {
            EXPECT_EQ(window.remote_comm->token, c.token);
            EXPECT_EQ(window.remote_comm->port, dead_port_);
            EXPECT_TRUE(window.remote_comm->running());
        }
        if (c.log_line) {
            EXPECT_NE(read_text(logs_dir() + "/runtime.log").find(c.log_line), std::string::npos);
        }
        // Stopped while the window is still alive, so that settle can run the deletions this
        // leaves behind before the next row builds its window.
        window.stop_communications(true);
        settle();
    }
}

TEST_F(RuntimeWindowComm, ReferencesPerMode) {
    const std::string path = project_file("planta.ruzi", dead_port_);
    orva::RuntimeWindow window(std::nullopt, record(path, "propio"), true, std::string("embedded"));
    // The reference is taken once and used through all three states, so the window has to keep the
    // same store when it changes mode.
    TagStore& tags = *window.tags;
    ASSERT_TRUE(window.stage4);
    // Valid through the embedded stop, which keeps the host, but not after the service start,
    // which drops window.stage4. The checks below stop using it before that.
    Stage4Services& host = *window.stage4;
    // Each cast turns the engine into the interface type the store returns, so both sides compare
    // as the same pointer type even where the interface is not the first base class.
    const auto embedded_refs = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(tags.alarm_source(), static_cast<AlarmSource*>(host.alarm_engine));
        EXPECT_EQ(tags.alarm_engine(), static_cast<AlarmEngineInterface*>(host.alarm_engine));
        EXPECT_EQ(tags.historian_engine(), static_cast<HistorianEngineInterface*>(host.historian_engine));
        EXPECT_EQ(tags.historian_reader(), static_cast<HistorianReader*>(host.storage));
        EXPECT_EQ(tags.audit_source(), static_cast<AuditSource*>(host.audit_engine));
        EXPECT_EQ(tags.export_source(), static_cast<ExportSource*>(host.export_manager));
        EXPECT_EQ(tags.integration_source(), static_cast<IntegrationSource*>(host.integration_manager));
    };
    embedded_refs("embedded start");
    EXPECT_TRUE(host.running);
    EXPECT_EQ(window.online_btn->text(), QStringLiteral("● ONLINE EMBEDDED"));
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("Comunicación embebida activa."));

    window.stop_communications(true);
    embedded_refs("stopped: the host's references stay");
    EXPECT_FALSE(host.running);
    EXPECT_EQ(window.active_comm_mode, "");
    EXPECT_EQ(window.online_btn->text(), QStringLiteral("▶ Online"));

    // The mode is taken from the settings at the next start. The token still comes from the record
    // given to the constructor, since this test writes no default record.
    window.settings["comm_mode"] = "service";
    window.start_communications(true);
    ASSERT_EQ(window.active_comm_mode, "service");
    EXPECT_FALSE(window.stage4);
    // In service mode the alarms come from a mirror and there is no local alarm or historian
    // engine, so those two references must be null and not point into the destroyed host.
    EXPECT_EQ(tags.alarm_source(), static_cast<AlarmSource*>(window.alarm_mirror.get()));
    EXPECT_EQ(tags.alarm_engine(), nullptr);
    EXPECT_EQ(tags.historian_engine(), nullptr);
    // History is still read locally, but from the window's own storage object, as the host is
    // gone.
    EXPECT_EQ(tags.historian_reader(), static_cast<HistorianReader*>(window.stage4_storage.data()));
    EXPECT_EQ(tags.audit_source(), static_cast<AuditSource*>(window.remote_audit_engine.data()));
    EXPECT_EQ(tags.export_source(), static_cast<ExportSource*>(window.remote_export_manager.data()));
    EXPECT_EQ(tags.integration_source(), static_cast<IntegrationSource*>(window.remote_integration_manager.data()));
    // Nothing listens on dead_port_, so the texts stay at the connecting stage.
    EXPECT_EQ(window.online_btn->text(), QStringLiteral("● CONNECTING SERVICE"));
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("Conectando Communication Service…"));
    window.stop_communications(true);
    EXPECT_FALSE(window.remote_comm);
    settle();
}

TEST_F(RuntimeWindowComm, ServiceWritesWaitForTheServiceAndEmbeddedAnswersAgain) {
    // A live device is needed for the second half only: the embedded write must reach a register
    // that can be read back.
    test::ModbusTestServer device;
    const std::string path = project_file("planta.ruzi", dead_port_, nullptr, device.port());
    orva::RuntimeWindow window(std::nullopt, record(path, "propio"), true, std::string("service"));
    ASSERT_EQ(window.active_comm_mode, "service");
    TagStore& tags = *window.tags;
    // Waiting for OFFLINE first makes sure that the write below meets a service already known to
    // be unreachable.
    ASSERT_TRUE(wait_until([&] { return tags.meta("Motor").value("quality", "") == "OFFLINE"; }));
    ASSERT_EQ(tags.set("Motor", 9), WriteOutcome::Pending);
    // The condition never holds, so this is a plain 400 ms wait with events running. It gives a
    // wrong answer from the stopped embedded manager time to arrive before the checks.
    wait_until([] { return false; }, 400);
    EXPECT_EQ(tags.meta("Motor")["write_status"], "PENDING");
    EXPECT_EQ(window.remote_comm->unconfirmed_writes("Motor"), 1u);
    EXPECT_EQ(tags.meta("Motor")["write_error"], "");
    EXPECT_EQ(tags.meta("Motor")["error"].get<std::string>().find("Comunicación Online no iniciada."), std::string::npos);

    window.settings["comm_mode"] = "embedded";
    // Called without a stop in between: the start itself has to leave service mode before it opens
    // the embedded manager.
    window.start_communications(true);
    ASSERT_EQ(window.active_comm_mode, "embedded");
    ASSERT_TRUE(window.embedded_comm->running());
    // The value is 10 and not 9 again, so the register shows that this write arrived and not the
    // one left waiting for the service.
    ASSERT_EQ(tags.set("Motor", 10), WriteOutcome::Pending);
    // The embedded manager takes writes again: its worker writes the device.
    EXPECT_TRUE(wait_until([&] { return tags.meta("Motor")["write_status"] == "OK"; }, 10000))
        << tags.meta("Motor").dump();
    // The tag's address is HR:1, read back here as holding register 1.
    EXPECT_EQ(device.holding(1), 10);
    window.stop_communications(true);
    settle();
}

TEST_F(RuntimeWindowComm, ButtonStatusAndHeartbeatFollowTheLink) {
    test::ScriptedLinkServer server;
    const std::string path = project_file("planta.ruzi", server.port());
    orva::RuntimeWindow window(std::nullopt, record(path, "propio"), true, std::string("service"));
    ASSERT_TRUE(window.remote_comm);
    ASSERT_TRUE(wait_until([&] { return window.remote_comm->connected(); }));
    EXPECT_EQ(window.online_btn->text(), QStringLiteral("● ONLINE SERVICE"));
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("Communication Service conectado."));
    // The tick is called directly, so the heartbeat file is fresh and the test does not depend on
    // the timer.
    window._runtime_tick();
    Json beat = parse_json(read_text(runtime_heartbeat_file()));
    // The fallback in each value() call is the opposite of what is expected, so a missing key
    // fails the check. For example comm_connected falls back to false here and to true after the
    // shutdown.
    EXPECT_EQ(beat.value("comm_mode", ""), "service");
    EXPECT_EQ(beat.value("comm_connected", false), true);

    server.shut_down();
    ASSERT_TRUE(wait_until([&] { return !window.remote_comm->connected(); }));
    EXPECT_EQ(window.online_btn->text(), QStringLiteral("● SERVICE OFFLINE"));
    EXPECT_EQ(window.statusBar()->currentMessage(),
              QStringLiteral("Communication Service desconectado: Communication Service cerró la conexión."));
    window._runtime_tick();
    beat = parse_json(read_text(runtime_heartbeat_file()));
    // Losing the link does not change the mode: the client stays in place, and only comm_connected
    // turns false.
    EXPECT_EQ(beat.value("comm_mode", ""), "service");
    EXPECT_EQ(beat.value("comm_connected", true), false);

    window.stop_communications(true);
    EXPECT_EQ(window.online_btn->text(), QStringLiteral("▶ Online"));
    window._runtime_tick();
    beat = parse_json(read_text(runtime_heartbeat_file()));
    EXPECT_EQ(beat.value("comm_mode", "x"), "");
    settle();
}

TEST_F(RuntimeWindowComm, OperatorWithoutRuntimeControlCannotStartOrStop) {
    const std::string path =
        project_file("seguro.ruzi", dead_port_, Json{{"enabled", true}, {"require_login", false}});
    orva::RuntimeWindow window(std::nullopt, Json::object(), true, std::string("embedded"));
    ASSERT_TRUE(window.load_project(path));
    // Security is on but asks for no login, so nobody with RUNTIME_CONTROL is present. Without
    // this check the refusals below could not be told from other causes.
    ASSERT_TRUE(window.security && window.security->is_enabled());
    ASSERT_EQ(window.active_comm_mode, "embedded");  // the load's own start
    // The argument false asks for the operator's permission, so the call is refused and the mode
    // stays. With true, as two lines below, the same stop goes through.
    window.stop_communications(false);
    EXPECT_EQ(window.active_comm_mode, "embedded");
    window.stop_communications(true);
    ASSERT_EQ(window.active_comm_mode, "");
    window.start_communications(false);
    EXPECT_EQ(window.active_comm_mode, "");
    ASSERT_TRUE(window.load_project(path));  // stops and starts again
    EXPECT_EQ(window.active_comm_mode, "embedded");
    window.stop_communications(true);
    settle();
}

}  // namespace
}  // namespace orva::window_tests
