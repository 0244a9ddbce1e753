// The S7 driver behind the communication manager, its worker and the tag table, against the
// Snap7 server on loopback: values flow in, writes go out and come back verified, refused
// and overwritten writes end in their write states, and the learned profile reaches the
// owner as an event and the project's device record, which a save and reload keep.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <thread>

#include "comm/communication_manager.h"
#include "comm/drivers/s7_driver.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "tests/comm/drivers/s7_test_peer.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

using namespace std::chrono_literals;

// Polls until the condition holds or the time is up, and runs this thread's Qt events on each
// round. A plain sleep would leave signals queued for this thread undelivered, and conditions that
// depend on them would never come true.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents();
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last look, so a condition that came true during the final sleep still counts.
    return pred();
}

TEST(S7EndToEnd, ValuesInWritesOutAndVerifiedBack) {
    test::S7TestServer server(240);
    // MW20 covers bytes 20 and 21 with the high byte first: 0x01 * 256 + 0x2C = 256 + 44 = 300.
    server.mk()[20] = 0x01;  // 300
    server.mk()[21] = 0x2C;
    DeviceConfig device = server.device("PLC línea 1");
    device.device_id = "PLC1";
    device.poll_ms = 50;
    device.reconnect_ms = 200;
    device.params["write_verify_delay_ms"] = 20;

    TagStore tags;
    tags.add("Nivel", "MW20", "INT", "SIEMENS_S7", 0, "", "PLC1", 50);
    tags.add("Marcha", "DB1.DBX0.0", "BOOL", "SIEMENS_S7", false, "", "PLC1", 50);
    tags.add("Entrada", "I0.0", "BOOL", "SIEMENS_S7", false, "", "PLC1", 50);
    tags.add("Consigna", "DB2.DBW4", "INT", "SIEMENS_S7", 0, "", "PLC1", 50);
    // The lambda refers to device, which is declared earlier and therefore outlives the manager.
    CommunicationManager manager(&tags, [&] { return std::vector<DeviceConfig>{device}; });
    Json handed;
    QObject::connect(&manager, &CommunicationManager::device_params_changed,
                     [&](const QString& id, const Json& params) {
                         if (id == "PLC1") handed = params;
                     });
    auto write_status = [&](const char* tag) { return tags.meta(tag).value("write_status", std::string()); };

    manager.start();
    ASSERT_TRUE(wait_until([&] { return tags.quality("Nivel") == "GOOD" && tags.get("Nivel") == 300; }))
        << tags.quality("Nivel") << " " << tags.error("Nivel");
    EXPECT_EQ(manager.get_device_state("PLC1")["state"], "CONNECTED");
    // Waited for separately, since the event need not have arrived by the time the first value is
    // in.
    ASSERT_TRUE(wait_until([&] { return handed.is_object(); }));
    EXPECT_EQ(handed["_last_good_connection_profile"], "RACK_SLOT");

    tags.set("Nivel", 1234);
    ASSERT_TRUE(wait_until([&] { return write_status("Nivel") == "OK"; })) << write_status("Nivel");
    // 1234 is 0x04D2, so the high byte 0x04 lands in byte 20 and 0xD2 in byte 21.
    EXPECT_EQ(server.mk()[20], 0x04);
    EXPECT_EQ(server.mk()[21], 0xD2);
    EXPECT_EQ(tags.get("Nivel"), 1234);

    tags.set("Marcha", true);
    ASSERT_TRUE(wait_until([&] { return write_status("Marcha") == "OK"; }));
    EXPECT_EQ(server.db(1)[0] & 1, 1);

    tags.set("Entrada", true);
    // I0.0 is an input, which the driver does not write. The request must end in a state of its
    // own, and the server's input byte must stay 0.
    ASSERT_TRUE(wait_until([&] { return write_status("Entrada") == "BLOCKED"; })) << write_status("Entrada");
    EXPECT_EQ(server.pe()[0], 0);

    // The PLC program puts its own value back at once.
    server.set_on_write([&](const test::S7TestServer::Request& r) {
        // 0x84 is the S7 code for the data block area, and start 4 is the word DBW4. Writing 5
        // stores the bytes 0 and 5; the hook then sets the low byte to 99, so reading back for
        // verification gives 99.
        if (r.area == 0x84 && r.db == 2 && r.start == 4) server.db(2)[5] = 99;
    });
    tags.set("Consigna", 5);
    ASSERT_TRUE(wait_until([&] { return write_status("Consigna") == "VERIFY_FAILED"; }))
        << write_status("Consigna");
    // After a failed verification the tag shows what the PLC holds, not the 5 that was asked for.
    EXPECT_EQ(tags.get("Consigna"), 99);
    manager.stop();
}

TEST(S7EndToEnd, LearnedProfileIsSavedWithTheProjectAndTriedFirst) {
    test::S7TestServer server(240);
    test::TempDir dir;
    const std::string path = dir.file("planta.ruzi");
    std::vector<test::S7WireProxy::Tsaps> first_run;
    {
        test::S7WireProxy proxy(server.port());
        std::atomic<int> seen{0};
        // Refuses only the very first request, which is RACK_SLOT. The next profile, S7_200_OP,
        // gets through and becomes the learned one.
        proxy.set_refuse([&](const test::S7WireProxy::Tsaps&) { return seen++ == 0; });
        TagStore tags;
        HmiProject project(&tags);
        DeviceConfig device = server.device("PLC línea 1");
        device.device_id = "PLC1";
        device.poll_ms = 50;
        device.params["port"] = proxy.port();
        project.add_device(device);
        tags.add("Nivel", "MW20", "INT", "SIEMENS_S7", 0, "", "PLC1", 50);
        CommunicationManager manager(&tags, &project);
        manager.start();
        // This start includes a refused profile and the driver's real pause after it, so it gets
        // more than the default five seconds.
        ASSERT_TRUE(wait_until([&] { return tags.quality("Nivel") == "GOOD"; }, 15000ms))
            << tags.quality("Nivel") << " " << tags.error("Nivel");
        ASSERT_TRUE(wait_until([&] {
            return project.devices.at("PLC1").params.value("_last_good_connection_profile", "") == "S7_200_OP";
        }));
        manager.stop();
        // Read after stop(), when the worker makes no more connections. Entry 1 is the attempt
        // that got through.
        first_run = proxy.connection_requests();
        ASSERT_GE(first_run.size(), 2u);
        // The first project, tags and manager go away with this block, so what the second half
        // finds can only come from the saved file.
        project.save(path);
    }
    TagStore tags;
    HmiProject project(&tags);
    project.load(path);
    const DeviceConfig* stored = project.devices.find("PLC1");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->params.value("_last_good_connection_profile", ""), "S7_200_OP");

    // The next connection opens with the learned profile's TSAPs.
    test::S7WireProxy proxy(server.port());
    // The saved port belongs to the first proxy, which no longer exists. Only the port changes;
    // the learned profile stays as loaded.
    project.devices.find("PLC1")->params["port"] = proxy.port();
    CommunicationManager manager(&tags, &project);
    manager.start();
    ASSERT_TRUE(wait_until([&] { return tags.quality("Nivel") == "GOOD"; }));
    manager.stop();
    const auto crs = proxy.connection_requests();
    // A single request means that no other profile was tried before the learned one.
    ASSERT_EQ(crs.size(), 1u);
    EXPECT_EQ(crs[0].local, first_run[1].local);
    EXPECT_EQ(crs[0].remote, first_run[1].remote);
}

}  // namespace
}  // namespace orva
