// Modbus end to end: tag table -> communication manager -> device worker -> driver ->
// libmodbus server, and back:
//  - TCP: polled values reach the table; a coil write ends "OK" with the value read back;
//    an out-of-range write ends "ERROR"/"BAD" and leaves the register untouched;
//  - the server killed: the device goes "DISCONNECTED", its tags "BAD"; restarted on the
//    same port: the worker reconnects with its back-off and values flow again;
//  - a server that hangs with the link open: the same, and it recovers when it answers;
//  - a write while the server is down ends "ERROR" within the write time-out and never
//    reaches the server when it comes back;
//  - RTU over a socat pty pair: reads and writes; a wrong unit id drops the connection.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <thread>

#include "comm/communication_manager.h"
#include "comm/driver_registry.h"
#include "comm/drivers/modbus_driver.h"
#include "core/tag_store.h"
#include "tests/comm/drivers/modbus_test_peer.h"
#include "tests/support/signal_recorder.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

using test::ModbusTestServer;
using Fault = ModbusTestServer::Fault;

// Runs the event loop until `done` holds or the time is up.
bool wait_until(const std::function<bool()>& done, int ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

class ModbusEndToEnd : public ::testing::Test {
protected:
    ModbusEndToEnd() {
        registry.register_driver(driver_class<ModbusTcpDriver>());
        registry.register_driver(driver_class<ModbusRtuDriver>());
        manager.set_driver_registry(&registry);
    }
    ~ModbusEndToEnd() override { manager.stop(); }

    DeviceConfig device(const char* driver, Json params) const {
        DeviceConfig d;
        d.device_id = "DEV_MB";
        d.driver = driver;
        d.poll_ms = 50;
        d.reconnect_ms = 100;
        d.timeout_s = 0.2;
        d.params = params;
        return d;
    }
    void add_tags() {
        store.add("Temp", "40001", "REAL", "MODBUS_TCP", 0, "", "DEV_MB", 50);
        store.add("Motor", "C:0", "BOOL", "MODBUS_TCP", 0, "", "DEV_MB", 50);
        store.add("Consigna", "HR:10", "INT16", "MODBUS_TCP", 0, "", "DEV_MB", 50);
    }
    bool saw_state(const char* state) const {
        for (const auto& call : states.calls()) {
            if (std::get<1>(call) == state) return true;
        }
        return false;
    }
    std::string last_state() const {
        return states.count() ? std::get<1>(states.at(states.count() - 1)).toStdString() : "";
    }

    DriverRegistry registry;
    TagStore store;
    std::vector<DeviceConfig> devices;
    CommunicationManager manager{&store, [this] { return devices; }};
    test::SignalRecorder<QString, QString, QString, Json> states{&manager, &CommunicationManager::device_status};
};

TEST_F(ModbusEndToEnd, TcpValuesWritesAndServerRestart) {
    ModbusTestServer server;
    server.set_holding(0, 0x4148);  // 12.5
    server.set_holding(1, 0);
    server.set_holding(10, 7);
    devices = {device("MODBUS_TCP", {{"host", "127.0.0.1"}, {"port", server.port()}, {"retries", 0}})};
    add_tags();
    manager.start();

    ASSERT_TRUE(wait_until([&] { return store.quality("Temp") == "GOOD" && store.get("Temp") == 12.5; }));
    EXPECT_EQ(store.get("Consigna"), 7);

    store.set("Motor", true);
    ASSERT_TRUE(wait_until([&] { return store.meta("Motor")["write_status"] == "OK"; }));
    EXPECT_TRUE(server.coil(0));
    EXPECT_EQ(store.get("Motor"), 1);

    store.set("Consigna", 70000);
    ASSERT_TRUE(wait_until([&] { return store.meta("Consigna")["write_status"] == "ERROR"; }));
    EXPECT_EQ(store.meta("Consigna")["write_error"], "Valor fuera de rango para INT16: 70000.");
    EXPECT_EQ(server.holding(10), 7);

    // Killed: the device drops its connection and its tags go BAD.
    const int port = server.port();
    states.clear();
    server.stop();
    ASSERT_TRUE(wait_until([&] { return saw_state("DISCONNECTED"); }));
    ASSERT_TRUE(wait_until([&] { return store.quality("Temp") == "BAD"; }));
    // Restarted on the same port with a new value: it flows again.
    server.set_holding(0, 0x4248);  // 50.0
    server.start(port);
    ASSERT_TRUE(wait_until([&] { return store.quality("Temp") == "GOOD" && store.get("Temp") == 50.0; }, 8000));
    EXPECT_EQ(last_state(), "CONNECTED");
}

TEST_F(ModbusEndToEnd, AWriteWhileTheServerIsDownEndsInErrorAndNeverReachesItLater) {
    ModbusTestServer server;
    server.set_holding(10, 7);
    devices = {device("MODBUS_TCP", {{"host", "127.0.0.1"}, {"port", server.port()}, {"retries", 0}})};
    add_tags();
    manager.start();
    ASSERT_TRUE(wait_until([&] { return store.quality("Consigna") == "GOOD" && store.get("Consigna") == 7; }));

    const int port = server.port();
    states.clear();
    server.stop();
    // The worker lost the link and fails to connect again (a refused connection).
    ASSERT_TRUE(wait_until([&] { return saw_state("DISCONNECTED") && last_state() == "ERROR"; }));
    store.set("Consigna", 321);
    EXPECT_EQ(store.meta("Consigna")["write_status"], "PENDING");
    ASSERT_TRUE(wait_until([&] { return store.meta("Consigna")["write_status"] != "PENDING"; }, 10000));
    EXPECT_EQ(store.meta("Consigna")["write_status"], "ERROR");
    EXPECT_EQ(store.meta("Consigna")["write_error"], "Escritura descartada: sin respuesta del dispositivo en 1.0 s.");

    // Back on the same port: the worker reconnects, takes its queue before its first poll,
    // and the ended write never reaches the server.
    server.start(port);
    ASSERT_TRUE(wait_until([&] { return store.quality("Consigna") == "GOOD"; }, 20000));
    const int requests = server.requests();
    ASSERT_TRUE(wait_until([&] { return server.requests() > requests + 2; }));
    EXPECT_EQ(server.holding(10), 7);
    EXPECT_EQ(store.get("Consigna"), 7);
    EXPECT_EQ(store.meta("Consigna")["write_status"], "ERROR");
}

TEST_F(ModbusEndToEnd, AServerThatHangsWithTheLinkOpen) {
    ModbusTestServer server;
    server.set_holding(0, 0x4148);
    devices = {device("MODBUS_TCP", {{"port", server.port()}, {"retries", 1}})};
    add_tags();
    manager.start();
    ASSERT_TRUE(wait_until([&] { return store.get("Temp") == 12.5; }));

    states.clear();
    server.set_fault(Fault::Silent);
    ASSERT_TRUE(wait_until([&] { return saw_state("DISCONNECTED"); }));
    EXPECT_EQ(store.quality("Temp"), "BAD");
    server.set_fault(Fault::None);
    server.set_holding(0, 0x4248);
    ASSERT_TRUE(wait_until([&] { return store.quality("Temp") == "GOOD" && store.get("Temp") == 50.0; }, 8000));
}

class ModbusRtuEndToEnd : public ModbusEndToEnd {
protected:
    DeviceConfig rtu(int unit_id) const {
        return device("MODBUS_RTU", {{"port", pty.a()}, {"baudrate", 19200}, {"unit_id", unit_id}, {"retries", 0}});
    }
    test::TempDir dir;
    test::SocatPtyPair pty{dir.path()};
    test::ModbusRtuTestServer server{pty.b(), 1};
};

TEST_F(ModbusRtuEndToEnd, ReadsAndWrites) {
    server.set_holding(0, 0x4148);
    server.set_holding(1, 0);
    devices = {rtu(1)};
    store.add("Temp", "40001", "REAL", "MODBUS_RTU", 0, "", "DEV_MB", 50);
    store.add("Bomba", "00002", "BOOL", "MODBUS_RTU", 0, "", "DEV_MB", 50);
    manager.start();
    ASSERT_TRUE(wait_until([&] { return store.quality("Temp") == "GOOD" && store.get("Temp") == 12.5; }));
    store.set("Bomba", "1");
    ASSERT_TRUE(wait_until([&] { return store.meta("Bomba")["write_status"] == "OK"; }));
    EXPECT_TRUE(server.coil(1));
}

TEST_F(ModbusRtuEndToEnd, AWrongUnitIdDropsTheConnection) {
    devices = {rtu(9)};
    store.add("Temp", "40001", "REAL", "MODBUS_RTU", 0, "", "DEV_MB", 50);
    manager.start();
    ASSERT_TRUE(wait_until([&] { return saw_state("DISCONNECTED"); }));
    EXPECT_EQ(store.quality("Temp"), "BAD");
}

}  // namespace
}  // namespace orva
