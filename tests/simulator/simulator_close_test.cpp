// The simulation window's close and failed start on a libmodbus server (offscreen, private
// data root). Proves:
// - ONLINE: a momentary button held at close is released before communication stops: the
//   server's coil reads 0 once close returns, and communication is stopped;
// - every engine reference leaves the tag table;
// - a construction that fails after communication started stops it again: no worker
//   thread is left and the error reaches the caller.
#include <QApplication>
#include <QDir>

#include <gtest/gtest.h>

#include "comm/communication_manager.h"
#include "core/base/errors.h"
#include "core/tag_store.h"
#include "simulator/simulation_window.h"
#include "tests/comm/drivers/modbus_test_peer.h"
#include "tests/simulator/simulator_fixture.h"
#include "tests/support/data_root.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/gui/gui_events.h"
#include "tests/support/scoped_env.h"

namespace orva::sim_test {
namespace {

int thread_count() { return static_cast<int>(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

class SimulatorClose : public test::DialogTest {
protected:
    std::string snapshot(const Json& doc) { return write_document(root.file("simulation_1.ruzi"), doc); }
    test::ScopedDataRoot root;
    test::ModbusTestServer server;
};

TEST_F(SimulatorClose, ReleaseBeforeStop) {
    SimulationWindow window(snapshot(device_document(server.port())), "Principal", true);
    ASSERT_TRUE(wait_for([&] { return window.tags->quality("Pulso") == "GOOD"; }));
    HmiGraphicsObject* button = object_named(*window.scene, "Pulsar");
    ASSERT_NE(button, nullptr);
    test::send_mouse(window.view->viewport(), QEvent::MouseButtonPress, view_point(*window.view, *button));
    ASSERT_TRUE(wait_for([&] { return server.coil(3); }));
    ASSERT_TRUE(button->momentary_active());
    window.close();
    EXPECT_FALSE(server.coil(3));
    EXPECT_FALSE(window.comm->running());
    EXPECT_TRUE(window.is_shut_down());
    EXPECT_FALSE(window.isVisible());
}

TEST_F(SimulatorClose, ReferencesCleared) {
    SimulationWindow window(snapshot(example_document()), "Principal", false);
    TagStore& tags = *window.tags;
    EXPECT_NE(tags.security_source(), nullptr);
    EXPECT_NE(tags.alarm_source(), nullptr);
    EXPECT_NE(tags.audit_source(), nullptr);
    EXPECT_NE(tags.popup_source(), nullptr);
    window.close();
    EXPECT_EQ(tags.security_source(), nullptr);
    EXPECT_EQ(tags.alarm_source(), nullptr);
    EXPECT_EQ(tags.alarm_engine(), nullptr);
    EXPECT_EQ(tags.historian_engine(), nullptr);
    EXPECT_EQ(tags.historian_reader(), nullptr);
    EXPECT_EQ(tags.audit_source(), nullptr);
    EXPECT_EQ(tags.export_source(), nullptr);
    EXPECT_EQ(tags.integration_source(), nullptr);
    EXPECT_EQ(tags.recipe_source(), nullptr);
    EXPECT_EQ(tags.macro_source(), nullptr);
    EXPECT_EQ(tags.popup_source(), nullptr);
    EXPECT_FALSE(tags.current_user().has_value());
}

TEST_F(SimulatorClose, FailedBuildLeavesNoThread) {
    const std::string path = snapshot(device_document(server.port()));
    const int before = thread_count();
    // The test builds' hook fails the construction after communication started.
    test::ScopedEnv fail("ORVA_TEST_SIMULATOR_FAIL_AFTER", std::string("11"));
    try {
        SimulationWindow window(path, "Principal", true);
        FAIL() << "the construction should have failed";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("11"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(wait_for([&] { return thread_count() <= before; })) << thread_count() << " threads, " << before
                                                                    << " before";
}

}  // namespace
}  // namespace orva::sim_test
