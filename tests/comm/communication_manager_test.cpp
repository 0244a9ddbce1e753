// Communication manager with the tag table and the fake device:
//  - start/stop idempotence; which devices get workers; the start and stop log lines;
//  - write answers while stopped and without a worker; a write's own answer ends it, a poll
//    result in flight never does ("ERROR", never "OK", for a failed write);
//  - a write dropped at stop ends "ERROR" with the reason and is never performed later;
//  - a write its worker could not start sending within the device's time-out (stuck in a
//    hung exchange) ends "ERROR" then and is never sent when the exchange returns;
//  - device states and the qualities and log levels they give; records kept after stop;
//  - a peer that disappears and returns, 20 times, with no stale "GOOD";
//  - a hung driver: stop keeps its 3 s bound, late events of the abandoned worker change
//    nothing, and a restarted worker stays "CONNECTED";
//  - test_device, browse_device (always disconnecting), params write-back, detaching;
//  - a main thread that falls behind: the inbox stays bounded, the newest values and a
//    write queued meanwhile arrive, and the overload is logged once with its end.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <thread>

#include "comm/communication_manager.h"
#include "comm/driver_registry.h"
#include "core/base/strings.h"
#include "core/tag_store.h"
#include "tests/comm/fake_driver.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

using namespace std::chrono_literals;
using test::FakeDevice;
using test::SignalRecorder;

DeviceConfig device(const std::string& id, const std::string& driver, bool enabled = true) {
    DeviceConfig d;
    d.device_id = id;
    d.name = "Equipo " + id;
    d.driver = driver;
    d.enabled = enabled;
    d.reconnect_ms = 100;
    d.poll_ms = 50;
    return d;
}

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        registry.register_driver(test::fake_driver_class("FAKE", fake));
        register_builtin_drivers(registry);
        devices = {device("D1", "FAKE")};
        manager = std::make_unique<CommunicationManager>(&tags, [this] { return devices; });
        manager->set_driver_registry(&registry);
        tags.add("T1", "A1", "INT", "FAKE", 0, "", "D1", 50);
        tags.add("T2", "A2", "INT", "FAKE", 0, "", "D1", 50);
    }
    void TearDown() override {
        fake->release_hang();
        manager.reset();
    }
    bool wait(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 3000ms) {
        return FakeDevice::wait_for(pred, timeout);
    }
    std::string state(const std::string& id) { return manager->get_device_state(id)["state"]; }
    std::string write_status(const std::string& tag) { return tags.meta(tag).value("write_status", ""); }

    std::shared_ptr<FakeDevice> fake = std::make_shared<FakeDevice>();
    DriverRegistry registry;
    TagStore tags;
    std::vector<DeviceConfig> devices;
    std::unique_ptr<CommunicationManager> manager;
};

TEST_F(ManagerTest, StartAndStopAreIdempotent) {
    SignalRecorder<bool> running(manager.get(), &CommunicationManager::running_changed);
    SignalRecorder<QString, QString> logs(manager.get(), &CommunicationManager::log_message);
    manager->stop();
    EXPECT_EQ(running.count(), 0u);
    EXPECT_EQ(logs.count(), 0u);

    manager->start();
    manager->start();
    ASSERT_EQ(running.count(), 1u);
    EXPECT_TRUE(std::get<0>(running.at(0)));
    EXPECT_TRUE(manager->running());
    EXPECT_TRUE(tags.online_mode());
    EXPECT_EQ(std::get<1>(logs.at(0)), "Comunicación iniciada: 1 dispositivo(s).");

    manager->stop();
    manager->stop();
    ASSERT_EQ(running.count(), 2u);
    EXPECT_FALSE(std::get<0>(running.at(1)));
    EXPECT_FALSE(tags.online_mode());
    EXPECT_EQ(std::get<0>(logs.calls().back()), "INFO");
    EXPECT_EQ(std::get<1>(logs.calls().back()), "Comunicación detenida.");
    EXPECT_TRUE(manager->worker_ids().empty());
}

TEST_F(ManagerTest, WorkersForEnabledDevicesThatAreNotSim) {
    devices = {device("D1", "FAKE"), device("D2", "SIM"), device("D3", "FAKE", false), device("D4", "sim")};
    tags.add("S1", "M0", "INT", "SIM", 3, "", "D4", 50);
    SignalRecorder<QString, QString> logs(manager.get(), &CommunicationManager::log_message);
    manager->start();
    EXPECT_EQ(manager->worker_ids(), (std::vector<std::string>{"D1", "D4"}));
    EXPECT_EQ(std::get<1>(logs.at(0)), "Comunicación iniciada: 2 dispositivo(s).");
    // The lower-case "sim" device runs the simulation driver.
    ASSERT_TRUE(wait([&] { return state("D4") == "CONNECTED"; }));
    // Its poll echoes the table's own value; a local commit holds.
    tags.set("S1", 9);
    std::this_thread::sleep_for(200ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(tags.get("S1"), 9);
    EXPECT_EQ(state("D2"), "STOPPED");
    EXPECT_EQ(manager->get_device_state("D2")["timestamp"], "");
}

TEST_F(ManagerTest, SimDeviceTagsComeBackGoodAfterStopAndStart) {
    devices = {device("D4", "sim")};
    tags.add("S1", "M0", "INT", "SIM", 3, "", "D4", 50);
    manager->start();
    ASSERT_TRUE(wait([&] { return state("D4") == "CONNECTED"; }));
    tags.set("S1", 9);
    manager->stop();
    EXPECT_EQ(tags.quality("S1"), "OFFLINE");
    manager->start();
    // No write: the next cycle brings the quality back, and the table's value stands.
    ASSERT_TRUE(wait([&] { return state("D4") == "CONNECTED" && tags.quality("S1") == "GOOD"; }))
        << tags.quality("S1");
    EXPECT_EQ(tags.get("S1"), 9);
}

TEST_F(ManagerTest, WriteAnswersWithoutAWorker) {
    tags.add("N1", "A9", "INT", "FAKE", 4, "", "", 50);
    // Stopped, while the table is online through another link.
    tags.set_online_mode(true);
    tags.set("T1", 5);
    EXPECT_EQ(tags.get("T1"), 0);
    EXPECT_EQ(tags.quality("T1"), "OFFLINE");
    EXPECT_EQ(tags.error("T1"), "Comunicación Online no iniciada.");
    EXPECT_EQ(write_status("T1"), "ERROR");

    manager->start();
    tags.set("N1", 7);
    EXPECT_EQ(tags.get("N1"), 4);
    EXPECT_EQ(tags.quality("N1"), "BAD");
    EXPECT_EQ(tags.error("N1"), "No hay worker para dispositivo .");
    EXPECT_EQ(write_status("N1"), "ERROR");
}

TEST_F(ManagerTest, WriteAnsweredByTheDevice) {
    manager->start();
    ASSERT_TRUE(wait([&] { return tags.quality("T1") == "GOOD"; }));
    tags.set("T1", 12);
    EXPECT_EQ(write_status("T1"), "PENDING");
    ASSERT_TRUE(wait([&] { return write_status("T1") == "OK"; }));
    EXPECT_EQ(tags.get("T1"), 12);
    EXPECT_EQ(fake->value("A1"), 12);
}

TEST_F(ManagerTest, PollResultInFlightNeverEndsAFailedWrite) {
    fake->set_read_latency(100ms);
    manager->start();
    ASSERT_TRUE(wait([&] { return tags.quality("T1") == "GOOD"; }));
    std::vector<std::string> seen;
    QObject context;  // ends the connection before `seen` goes
    QObject::connect(&tags, &TagStore::meta_changed, &context,
                     [&](const QString& n) { if (n == "T1") seen.push_back(write_status("T1")); });
    fake->fail_writes("Illegal data address");
    const int reads = fake->read_batches();
    ASSERT_TRUE(wait([&] { return fake->read_batches() > reads; }));  // a read is under way now
    tags.set("T1", 9);
    ASSERT_TRUE(wait([&] { return write_status("T1") == "ERROR"; }));
    EXPECT_EQ(tags.meta("T1")["write_error"], "Illegal data address");
    EXPECT_EQ(std::find(seen.begin(), seen.end(), "OK"), seen.end());
    EXPECT_GT(std::count(seen.begin(), seen.end(), "PENDING"), 1);  // poll results came between
}

TEST_F(ManagerTest, WriteDroppedAtStopEndsInError) {
    fake->set_online(false);
    manager->start();
    ASSERT_TRUE(wait([&] { return state("D1") == "ERROR"; }));
    tags.set("T1", 5);
    EXPECT_EQ(write_status("T1"), "PENDING");
    manager->stop();
    EXPECT_EQ(write_status("T1"), "ERROR");
    EXPECT_EQ(tags.meta("T1")["write_error"], "Escritura descartada: comunicación detenida.");

    // The next run never performs it, and polls do not turn it into "OK".
    fake->set_online(true);
    manager->start();
    ASSERT_TRUE(wait([&] { return tags.quality("T1") == "GOOD"; }));
    std::this_thread::sleep_for(100ms);
    QCoreApplication::processEvents();
    EXPECT_TRUE(fake->writes().empty());
    EXPECT_EQ(write_status("T1"), "ERROR");
}

TEST_F(ManagerTest, WriteNotSentWithinTheTimeOutEndsInErrorAndIsNeverSent) {
    devices[0].timeout_s = 0.2;  // below the floor: the write waits 1 s
    EXPECT_EQ(CommunicationManager::write_timeout_s(devices[0]), 1.0);
    manager->start();
    ASSERT_TRUE(wait([&] { return tags.quality("T1") == "GOOD"; }));
    // The worker is inside an exchange that does not return.
    const int hung = fake->hung_calls();
    fake->hang_for(60000ms);
    ASSERT_TRUE(wait([&] { return fake->hung_calls() > hung; }));
    tags.set("T1", 5);
    EXPECT_EQ(write_status("T1"), "PENDING");
    ASSERT_TRUE(wait([&] { return write_status("T1") != "PENDING"; }, 10000ms));
    EXPECT_EQ(write_status("T1"), "ERROR");
    EXPECT_EQ(tags.meta("T1")["write_error"], "Escritura descartada: sin respuesta del dispositivo en 1.0 s.");
    EXPECT_TRUE(tags.meta("T1")["pending_write"].is_null());

    // The exchange returns: the worker goes on polling and never sends the ended write.
    const int batches = fake->read_batches();
    fake->release_hang();
    ASSERT_TRUE(wait([&] { return fake->read_batches() > batches + 1; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(fake->writes().empty());
    EXPECT_EQ(tags.get("T1"), 0);
    EXPECT_EQ(write_status("T1"), "ERROR");

    // A write that the worker takes in time still ends with the device's answer.
    tags.set("T2", 8);
    ASSERT_TRUE(wait([&] { return write_status("T2") == "OK"; }));
    EXPECT_EQ(fake->writes().size(), 1u);
}

TEST_F(ManagerTest, WriteAnsweredJustBeforeStopKeepsItsOutcome) {
    manager->start();
    ASSERT_TRUE(wait([&] { return tags.quality("T1") == "GOOD"; }));
    QCoreApplication::processEvents();
    tags.set("T1", 12);
    // The device answers and the answer waits in the inbox; then the worker hangs in its
    // next read, so stop gives up on it.
    const auto end = std::chrono::steady_clock::now() + 3000ms;
    while (fake->writes().empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(fake->writes().size(), 1u);
    fake->hang_for(4000ms);
    std::this_thread::sleep_for(10ms);
    ASSERT_GT(manager->inbox_depth(), 0u);
    EXPECT_EQ(write_status("T1"), "PENDING");
    manager->stop();
    EXPECT_EQ(write_status("T1"), "OK") << tags.meta("T1").value("write_error", "");
    EXPECT_EQ(tags.get("T1"), 12);
    EXPECT_EQ(tags.quality("T1"), "OFFLINE");
}

TEST_F(ManagerTest, DeviceStatesGiveQualitiesAndLogLevels) {
    auto down = std::make_shared<FakeDevice>();
    down->set_online(false);
    registry.register_driver(test::fake_driver_class("DOWN", down));
    registry.register_driver(test::fake_driver_class("NOLIB", fake, {false, "libnolib no disponible: x"}));
    devices = {device("D1", "FAKE"), device("D2", "DOWN"), device("D3", "NOLIB")};
    devices[1].reconnect_ms = 2000;
    tags.add("U1", "A1", "INT", "DOWN", 0, "", "D2", 50);
    tags.add("M1", "A1", "INT", "NOLIB", 0, "", "D3", 50);
    SignalRecorder<QString, QString> logs(manager.get(), &CommunicationManager::log_message);
    SignalRecorder<QString, QString, QString, Json> statuses(manager.get(), &CommunicationManager::device_status);
    manager->start();
    ASSERT_TRUE(wait([&] {
        return state("D1") == "CONNECTED" && state("D2") == "ERROR" && state("D3") == "MISSING_DRIVER" &&
               tags.quality("T1") == "GOOD";
    }));
    struct Case {
        const char* tag;
        const char* quality;
        const char* error;
    };
    const Case cases[] = {
        {"T1", "GOOD", ""},
        {"U1", "BAD", "Connection refused · nuevo intento en 2.0 s"},
        {"M1", "OFFLINE", "libnolib no disponible: x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(tags.quality(c.tag), c.quality);
        EXPECT_EQ(tags.error(c.tag), c.error);
    }
    auto level_of = [&](const std::string& line) -> std::string {
        for (const auto& [level, text] : logs.calls()) {
            if (text.toStdString() == line) return level.toStdString();
        }
        return "none";
    };
    EXPECT_EQ(level_of("D1: CONNECTED — Adquisición: POLLING"), "INFO");
    EXPECT_EQ(level_of("D1: CONNECTING — Conectando al dispositivo…"), "INFO");
    EXPECT_EQ(level_of("D2: ERROR — Connection refused · nuevo intento en 2.0 s"), "ERROR");
    EXPECT_EQ(level_of("D3: MISSING_DRIVER — libnolib no disponible: x"), "INFO");
    EXPECT_EQ(level_of("D1: STARTING — "), "none");  // empty messages are not logged

    const Json rec = manager->get_device_state("D1");
    EXPECT_EQ(rec["message"], "Adquisición: POLLING");
    EXPECT_EQ(rec["stats"].size(), 9u);
    EXPECT_EQ(rec["timestamp"].get<std::string>().substr(rec["timestamp"].get<std::string>().size() - 6), "+00:00");

    manager->stop();
    EXPECT_EQ(state("D1"), "STOPPED");
    EXPECT_EQ(tags.quality("T1"), "OFFLINE");
    EXPECT_EQ(tags.error("T1"), "");
    EXPECT_EQ(std::get<1>(statuses.calls().back()), "STOPPED");
}

TEST_F(ManagerTest, PeerDisappearsAndReturnsTwentyTimes) {
    int stale = 0;
    QObject context;
    QObject::connect(&tags, &TagStore::changed, &context, [&](const QString& n, const Json&) {
        if (tags.quality(u8(n)) == "GOOD" && state("D1") != "CONNECTED") ++stale;
    });
    manager->start();
    ASSERT_TRUE(wait([&] { return state("D1") == "CONNECTED"; }));
    for (int i = 1; i <= 20; ++i) {
        SCOPED_TRACE(i);
        fake->set_online(false);
        ASSERT_TRUE(wait([&] { return state("D1") == "DISCONNECTED" || state("D1") == "ERROR"; }));
        EXPECT_EQ(tags.quality("T1"), "BAD");
        EXPECT_EQ(tags.quality("T2"), "BAD");
        fake->set_value("A1", i);
        fake->set_online(true);
        ASSERT_TRUE(wait([&] {
            return state("D1") == "CONNECTED" && tags.get("T1") == i && tags.quality("T1") == "GOOD" &&
                   tags.quality("T2") == "GOOD";
        }, 5000ms));
    }
    EXPECT_EQ(stale, 0);
    EXPECT_GE(manager->get_device_state("D1")["stats"]["reconnect_count"].get<int>(), 20);
}

TEST_F(ManagerTest, HungDriverKeepsTheStopBound) {
    manager->start();
    ASSERT_TRUE(wait([&] { return tags.quality("T1") == "GOOD"; }));
    fake->set_value("A1", 77);
    fake->hang_for(4000ms);
    const int reads = fake->read_batches();
    std::this_thread::sleep_for(150ms);  // the worker is inside the hung read now
    const auto t0 = std::chrono::steady_clock::now();
    manager->stop();
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 3300ms);
    EXPECT_EQ(state("D1"), "STOPPED");
    EXPECT_EQ(tags.quality("T1"), "OFFLINE");

    // The abandoned worker finishes its read later: nothing of it applies.
    ASSERT_TRUE(wait([&] { return fake->read_batches() > reads && fake->drivers_alive() == 0; }, 3000ms));
    std::this_thread::sleep_for(50ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(tags.quality("T1"), "OFFLINE");
    EXPECT_NE(tags.get("T1"), 77);
    EXPECT_EQ(state("D1"), "STOPPED");
}

TEST_F(ManagerTest, RestartPastAHungWorkerStaysConnected) {
    manager->start();
    ASSERT_TRUE(wait([&] { return tags.quality("T1") == "GOOD"; }));
    fake->hang_for(3800ms);
    std::this_thread::sleep_for(150ms);
    manager->restart();  // gives up on the hung worker; the new one waits for the device
    ASSERT_TRUE(wait([&] { return state("D1") == "CONNECTED" && tags.quality("T1") == "GOOD"; }, 4000ms));
    // The straggler ends around now; its late "STOPPED" must not win.
    ASSERT_TRUE(wait([&] { return fake->drivers_alive() == 1; }, 2000ms));
    std::this_thread::sleep_for(100ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(state("D1"), "CONNECTED");
    EXPECT_EQ(tags.quality("T1"), "GOOD");
}

TEST_F(ManagerTest, TestAndBrowseUseTheirOwnDriver) {
    registry.register_driver(test::fake_driver_class("NOLIB", fake, {false, "libnolib no disponible: x"}));
    struct Case {
        const char* driver;
        bool ok;
        const char* message;
    };
    const Case cases[] = {{"GHOST", false, "Driver no registrado."},
                          {"NOLIB", false, "libnolib no disponible: x"},
                          {"fake", true, "Conexión correcta"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        const ConnectionTest t = manager->test_device(device("X", c.driver));
        EXPECT_EQ(t.ok, c.ok);
        EXPECT_EQ(t.message, c.message);
    }
    EXPECT_EQ(fake->disconnects(), 1);

    fake->set_value("A1", 1);
    fake->set_value("A2", 2);
    const auto items = manager->browse_device(device("X", "FAKE"), "", 1);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].address, "A1");
    EXPECT_EQ(fake->disconnects(), 2);

    EXPECT_THROW(manager->browse_device(device("X", "GHOST")), ValueError);
    try {
        manager->browse_device(device("X", "NOLIB"));
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "libnolib no disponible: x");
    }
    // A browse that fails still disconnects, and the error reaches the caller.
    auto flaky = std::make_shared<FakeDevice>();
    registry.register_driver(test::fake_driver_class("FLAKY", flaky, {true, ""},
                                                     [flaky](test::FakeDriver&) { flaky->set_online(false); }));
    EXPECT_THROW(manager->browse_device(device("X", "FLAKY")), ConnectionError);
    EXPECT_EQ(flaky->disconnects(), 1);
    EXPECT_EQ(manager->available_drivers().size(), registry.size());
}

TEST_F(ManagerTest, DriverParamsReachTheOwner) {
    registry.register_driver(test::fake_driver_class("FAKE", fake, {true, ""}, [](test::FakeDriver& d) {
        Json p = d.config.params;
        p["_last_good_connection_profile"] = "PG";
        d.announce_params(p);
    }));
    SignalRecorder<QString, Json> params(manager.get(), &CommunicationManager::device_params_changed);
    manager->start();
    ASSERT_TRUE(wait([&] { return params.count() == 1; }));
    EXPECT_EQ(std::get<0>(params.at(0)), "D1");
    EXPECT_EQ(std::get<1>(params.at(0))["_last_good_connection_profile"], "PG");
}

TEST_F(ManagerTest, DetachedManagerAnswersNoWrites) {
    manager->detach_write_requests();
    tags.set_online_mode(true);
    tags.set("T1", 5);
    EXPECT_EQ(write_status("T1"), "PENDING");
    EXPECT_EQ(tags.error("T1"), "");
}

TEST_F(ManagerTest, MainThreadFallingBehindKeepsTheInboxBoundedAndTheNewestValues) {
    for (int i = 0; i < 40; ++i)
        tags.add("B" + std::to_string(i), "B" + std::to_string(i), "INT", "FAKE", 0, "", "D1", 50);
    manager->set_backlog_limit(60);
    SignalRecorder<QString, QString> logs(manager.get(), &CommunicationManager::log_message);
    manager->start();
    ASSERT_TRUE(wait([&] { return tags.quality("B39") == "GOOD"; }));

    // The main thread stalls while the worker keeps polling 42 tags every 50 ms.
    tags.set("T1", 12);
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(50ms);
        EXPECT_LE(manager->inbox_depth(), 60u + 42u + 8u);
    }
    EXPECT_GT(manager->coalesced_values(), 0u);
    fake->set_value("B7", 777);
    ASSERT_TRUE(wait([&] {
        QCoreApplication::processEvents();
        return tags.get("B7") == 777 && write_status("T1") == "OK";
    }));
    EXPECT_EQ(tags.get("T1"), 12);
    auto count = [&](const char* start) {
        int n = 0;
        for (const auto& [level, text] : logs.calls()) n += text.startsWith(start) ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(wait([&] {
        QCoreApplication::processEvents();
        return count("Cola de resultados normalizada") == 1;
    }));
    EXPECT_EQ(count("Cola de resultados saturada"), 1);
    for (const auto& [level, text] : logs.calls()) {
        if (text.startsWith("Cola de resultados saturada")) {
            EXPECT_EQ(level, "WARNING");
        }
    }
}

}  // namespace
}  // namespace orva
