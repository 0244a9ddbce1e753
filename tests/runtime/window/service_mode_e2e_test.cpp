// Service mode end to end: the real communication service program (first on "--port 0",
// then on the port it took) serving a Modbus device on the libmodbus test server, and the
// runtime window offscreen with a deployment record, all in a temporary data root.
// Proves:
// - the heartbeat says "service" and connected, device values and writes flow;
// - kill -9 of the service: device and memory tags OFFLINE with the reason, each reason once;
//   the restarted service brings them back GOOD — 20 cycles;
// - a write made during an outage goes out after the reconnect, or past its age ends with
//   the error and never reaches the device;
// - the runtime program itself runs service mode under "--deployment", and "--service"
//   without a deployment runs embedded.
#include <QApplication>
#include <QProcess>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "comm/model/device_config.h"
#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "runtime/link/remote_comm_client.h"
#include "runtime/model/data_folders.h"
#include "runtime/model/deployment.h"
#include "runtime/window/runtime_window.h"
#include "tests/comm/drivers/modbus_test_peer.h"
#include "tests/runtime/link/scripted_link_server.h"
#include "tests/runtime/window/service_station.h"
#include "tests/support/comm_service_process.h"
#include "tests/support/data_root.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/scoped_env.h"
#include "tests/support/signal_recorder.h"
#include "tests/support/modbus_device.h"

namespace orva::window_tests {
namespace {

using test::wait_until;

class ServiceModeEndToEnd : public test::ServiceStation {
protected:
    void SetUp() override {
        device_.set_holding(10, 7);
        ServiceStation::SetUp();
    }
    std::string save_project(int service_port) override {
        TagStore tags;
        HmiProject project(&tags);
        project.name = "Planta Servicio";
        project.add_device(test::loopback_modbus_device(device_.port(), 50, 100, 0.2));
        tags.add("Temp", "40001", "REAL", "MODBUS_TCP", 0, "", "DEV_MB", 50);
        tags.add("Consigna", "HR:10", "INT16", "MODBUS_TCP", 0, "", "DEV_MB", 50);
        tags.add("Luz", "", "BOOL", "SIM", 0);
        project.runtime_settings = Json{{"service_host", "127.0.0.1"}, {"service_port", service_port}};
        return project.save(root_.file("planta.ruzi"));
    }
    static bool good(orva::RuntimeWindow& w) {
        return w.remote_comm && w.remote_comm->connected() && row(w, "Temp").value("quality", "") == "GOOD" &&
               row(w, "Temp").value("value", Json(0)) == 12.5;
    }
};

TEST_F(ServiceModeEndToEnd, HeartbeatValuesAndWritesFlowThroughTheService) {
    orva::RuntimeWindow window(std::nullopt, deployment(), true, std::nullopt);
    ASSERT_EQ(window.active_comm_mode, "service");
    ASSERT_TRUE(wait_until([&] { return good(window); }, 15000)) << row(window, "Temp").dump();
    window._runtime_tick();
    const Json beat = parse_json(read_file_bytes(runtime_heartbeat_file()).value_or("{}"));
    EXPECT_EQ(beat.value("comm_mode", ""), "service");
    EXPECT_EQ(beat.value("comm_connected", false), true);
    EXPECT_EQ(window.remote_comm->device_states["DEV_MB"]["state"], "CONNECTED");

    ASSERT_EQ(window.tags->set("Consigna", 321), WriteOutcome::Pending);
    ASSERT_TRUE(wait_until([&] { return row(window, "Consigna").value("write_status", "") == "OK"; }, 10000))
        << row(window, "Consigna").dump();
    EXPECT_EQ(device_.holding(10), 321);
    EXPECT_EQ(row(window, "Consigna")["value"], 321);
    window.stop_communications(true);
}

TEST_F(ServiceModeEndToEnd, KillNineAndRestartTwentyCycles) {
    orva::RuntimeWindow window(std::nullopt, deployment(), true, std::nullopt);
    ASSERT_TRUE(wait_until([&] { return good(window); }, 15000));
    const auto light_on = [&] {
        // The memory tag lives in the service: the write is handed on and ends OK there.
        ASSERT_EQ(window.tags->set("Luz", 1), WriteOutcome::Pending);
        ASSERT_TRUE(wait_until([&] { return row(window, "Luz").value("write_status", "") == "OK"; }, 10000))
            << row(window, "Luz").dump();
        EXPECT_EQ(row(window, "Luz")["value"], 1);
    };
    light_on();
    for (int cycle = 0; cycle < 20; ++cycle) {
        SCOPED_TRACE(cycle);
        test::SignalRecorder<bool, QString> changes(window.remote_comm.get(), &RemoteCommClient::connected_changed);
        service_.kill();
        ASSERT_TRUE(wait_until([&] { return row(window, "Temp").value("quality", "") == "OFFLINE"; }, 8000));
        const std::string error = row(window, "Temp").value("error", "");
        EXPECT_EQ(error.rfind("Communication Service desconectado. ", 0), 0u) << error;
        wait_until([] { return false; }, 300);  // a few refused attempts
        // The memory tag is the service's too: not GOOD through the outage, value kept.
        EXPECT_EQ(row(window, "Luz").value("quality", ""), "OFFLINE");
        EXPECT_EQ(row(window, "Luz")["value"], 1);
        restart();
        ASSERT_TRUE(wait_until([&] { return good(window); }, 15000)) << row(window, "Temp").dump();
        // Each reason was reported once.
        std::set<std::string> reasons;
        std::size_t downs = 0;
        for (const auto& [up, message] : changes.calls()) {
            if (up) continue;
            ++downs;
            reasons.insert(message.toStdString());
        }
        EXPECT_GE(downs, 1u);
        EXPECT_EQ(downs, reasons.size());
        EXPECT_EQ(row(window, "Luz").value("quality", ""), "GOOD");
        // The restarted service holds the memory tag again (the runtime forwards writes).
        light_on();
    }
    window.stop_communications(true);
}

TEST_F(ServiceModeEndToEnd, OutageWritesGoOutAfterReconnectOrExpireWithTheError) {
    orva::RuntimeWindow window(std::nullopt, deployment(), true, std::nullopt);
    ASSERT_TRUE(wait_until([&] { return good(window); }, 15000));

    service_.kill();
    ASSERT_TRUE(wait_until([&] { return !window.remote_comm->connected(); }, 8000));
    ASSERT_EQ(window.tags->set("Consigna", 55), WriteOutcome::Pending);
    restart();
    ASSERT_TRUE(wait_until([&] { return row(window, "Consigna").value("write_status", "") == "OK"; }, 15000))
        << row(window, "Consigna").dump();
    EXPECT_EQ(device_.holding(10), 55);

    service_.kill();
    ASSERT_TRUE(wait_until([&] { return !window.remote_comm->connected(); }, 8000));
    window.remote_comm->set_write_max_age_s(1.0);
    ASSERT_EQ(window.tags->set("Consigna", 66), WriteOutcome::Pending);
    ASSERT_TRUE(wait_until([&] { return row(window, "Consigna").value("write_status", "") != "PENDING"; }, 8000));
    EXPECT_EQ(row(window, "Consigna")["write_status"], "ERROR");
    EXPECT_EQ(row(window, "Consigna")["write_error"], "Escritura no enviada: Communication Service desconectado.");
    restart();
    ASSERT_TRUE(wait_until([&] { return good(window); }, 15000));
    wait_until([] { return false; }, 500);
    EXPECT_EQ(device_.holding(10), 55);
    // The service's older "OK" does not cover the dropped write.
    EXPECT_EQ(row(window, "Consigna")["write_status"], "ERROR");
    window.stop_communications(true);
}

// The runtime program as a child: its heartbeat tells the mode it runs.
TEST_F(ServiceModeEndToEnd, RuntimeProgramModes) {
    const std::string record_path = root_.file("deployment.json");
    atomic_json_write(record_path, deployment(), true);
    const struct {
        const char* what;
        QStringList args;
        const char* mode;
        bool connected;
    } cases[] = {
        {"--deployment runs service mode", {"--windowed", "--deployment", QString::fromStdString(record_path)},
         "service", true},
        {"--service without a deployment runs embedded",
         {"--windowed", "--service", "--project", QString::fromStdString(path_)}, "embedded", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(runtime_heartbeat_file());
        QProcess runtime;
        runtime.setProcessChannelMode(QProcess::MergedChannels);
        runtime.start(ORVA_HMI_RUNTIME, c.args);
        ASSERT_TRUE(runtime.waitForStarted(5000));
        Json beat;
        const bool seen = wait_until(
            [&] {
                beat = parse_json(read_file_bytes(runtime_heartbeat_file()).value_or("{}"));
                return beat.is_object() && beat.value("comm_mode", "") == c.mode &&
                       beat.value("comm_connected", false) == c.connected;
            },
            20000);
        ::kill(static_cast<pid_t>(runtime.processId()), SIGKILL);
        runtime.waitForFinished(5000);
        EXPECT_TRUE(seen) << beat.dump() << runtime.readAll().toStdString();
    }
}

}  // namespace
}  // namespace orva::window_tests
