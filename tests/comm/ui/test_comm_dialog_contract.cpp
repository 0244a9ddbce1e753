// What the communication dialogs rely on of the registry, the manager and the address
// parsers, on the real ones (the rest is covered by the communication tests):
//  - browse flags of the fifteen ids, the PPI entry never available, with its text;
//  - get_device_state of a device never reported; available_drivers == entries;
//  - test_device on the Snap7 server hands the learned profile out through
//    device_params_changed, on the calling thread;
//  - the S7 parser's canonical text and explicit-type precedence, the Modbus message.
#include <QThread>

#include <gtest/gtest.h>

#include "comm/communication_manager.h"
#include "comm/driver_registry.h"
#include "comm/drivers/modbus_address.h"
#include "comm/drivers/s7_address.h"
#include "core/tag_store.h"
#include "tests/comm/drivers/s7_test_peer.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

TEST(CommDialogContract, BrowseFlagsAndThePpiEntry) {
    const std::map<std::string, bool> browse = {
        {"SIM", false},  {"OPC_UA", true},  {"KEPWARE_OPC_UA", true}, {"KEPWARE_NATIVE", true},
        {"MODBUS_TCP", false}, {"MODBUS_RTU", false}, {"SIEMENS_S7", true},
        {"SIEMENS_S7_200_ETHERNET", true}, {"SIEMENS_S7_300_ETHERNET", true}, {"SIEMENS_S7_400_ETHERNET", true},
        {"SIEMENS_S7_1200_ETHERNET", true}, {"SIEMENS_S7_1500_ETHERNET", true}, {"SIEMENS_S7_200_PPI", false},
        {"ALLEN_BRADLEY", true}, {"ARDUINO_NATIVE", true}};
    const std::vector<DriverEntry> entries = driver_registry().entries();
    ASSERT_EQ(entries.size(), browse.size());
    for (const DriverEntry& e : entries) {
        SCOPED_TRACE(e.id);
        ASSERT_TRUE(browse.count(e.id));
        EXPECT_EQ(e.browse, browse.at(e.id));
        if (e.id == "SIEMENS_S7_200_PPI") {
            EXPECT_FALSE(e.available);
            EXPECT_FALSE(e.detail.empty());
        }
    }
    EXPECT_EQ(entries.front().label, "Allen-Bradley EtherNet/IP");
}

TEST(CommDialogContract, ManagerStateOfAnUnknownDeviceAndDrivers) {
    TagStore tags;
    CommunicationManager manager(&tags, CommunicationManager::DeviceSource{});
    const Json state = manager.get_device_state("DEV_NONE");
    EXPECT_EQ(state["state"], "STOPPED");
    EXPECT_EQ(state["message"], "");
    EXPECT_TRUE(state["stats"].empty());
    EXPECT_EQ(state["timestamp"], "");
    const auto drivers = manager.available_drivers();
    const auto entries = driver_registry().entries();
    ASSERT_EQ(drivers.size(), entries.size());
    for (std::size_t i = 0; i < drivers.size(); ++i) EXPECT_EQ(drivers[i].id, entries[i].id);
}

TEST(CommDialogContract, TestDeviceHandsTheLearnedProfileOutOnTheCallingThread) {
    test::S7TestServer server;
    CommunicationManager manager(nullptr, CommunicationManager::DeviceSource{});
    QThread* caller = nullptr;
    Json learned;
    QObject::connect(&manager, &CommunicationManager::device_params_changed, &manager,
                     [&](const QString&, const Json& params) {
                         caller = QThread::currentThread();
                         learned = params;
                     });
    const ConnectionTest result = manager.test_device(server.device());
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.message, "Conexión correcta");
    EXPECT_EQ(caller, QThread::currentThread());
    ASSERT_TRUE(learned.contains("_last_good_connection_profile"));
}

TEST(CommDialogContract, AddressParsers) {
    EXPECT_EQ(parse_s7_address("vw100", "INT").canonical(), "VW100:INT");
    EXPECT_EQ(parse_s7_address("DB1.DBD20", "REAL").canonical(), "DB1.DBD20:REAL");
    EXPECT_EQ(parse_s7_address("VD100:REAL", "BOOL").data_type, "REAL");
    EXPECT_THROW(parse_s7_address("VW100", "REAL"), std::exception);
    EXPECT_EQ(parse_modbus_address("C:0", "FLOAT32").area, "C");
    EXPECT_EQ(parse_modbus_address("40001", "INT").area, "HR");
    try {
        parse_modbus_address("50000", "INT");
        ADD_FAILURE() << "50000 accepted";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), MODBUS_INVALID_ADDRESS);
    }
}

}  // namespace
}  // namespace orva
