// Kepware native driver: the in-test Configuration API peer as its configuration plane and
// node-opcua (namespace 2, "Channel1.Device1.*" string ids) as its data plane.
//  - node ids of item ids (template, namespace, node ids kept, bad templates);
//  - the inner OPC UA record and connection_info without credentials;
//  - connect order: Config API down (no OPC UA attempt), driver list failing, data
//    endpoint down; reads, verified writes, batch reads and a subscription by item id;
//  - browse and read_kepware_catalog from the Configuration API alone.
#include "comm/drivers/kepware_driver.h"

#include <QTcpServer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "comm/driver_registry.h"
#include "comm/drivers/opcua_driver.h"
#include "tests/support/opcua_peer.h"
#include "tests/support/http_test_server.h"
#include "tests/support/net_helpers.h"

namespace orva {
namespace {

using test::HttpTestServer;
using test::PeerReply;
using test::error_of;

DeviceConfig kepware_device(Json params) {
    DeviceConfig d;
    d.device_id = "DEV_KEP0000001";
    d.name = "Kepware Línea 1";
    d.driver = "KEPWARE_NATIVE";
    d.timeout_s = 2.0;
    d.params = std::move(params);
    return d;
}

// Two channels, one device with one tag; the driver list fails when asked to.
PeerReply two_channels(const QByteArray& path, bool drivers_fail) {
    const QByteArray p = test::api_path(path);
    if (p == "project/channels") {
        return PeerReply::json(R"([{"common.ALLTYPES_NAME": "Channel1",
            "servermain.MULTIPLE_TYPES_DEVICE_DRIVER": "Simulator"}, {"common.ALLTYPES_NAME": "Channel2"}])");
    }
    if (p == "project/channels/Channel1/devices") {
        return PeerReply::json(R"([{"common.ALLTYPES_NAME": "Device1"}])");
    }
    if (p == "project/channels/Channel1/devices/Device1/tags") {
        return PeerReply::json(R"([{"common.ALLTYPES_NAME": "Int32", "servermain.TAG_DATA_TYPE": 7}])");
    }
    if (p == "doc/drivers") {
        if (drivers_fail) return {500, "Internal Server Error", {}, {}};
        return PeerReply::json(R"(["Simulator", "Modbus TCP/IP Ethernet", "Allen-Bradley ControlLogix Ethernet"])");
    }
    return PeerReply::json("[]");
}

TEST(KepwareRegistry, IsListedAvailableAndBuildsTheDriver) {
    const DriverClassPtr cls = driver_registry().get("kepware_native");
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->label, "Kepware nativo (drivers + proyecto)");
    EXPECT_TRUE(cls->supports_browse);
    EXPECT_TRUE(cls->supports_write);
    EXPECT_TRUE(cls->dependency_status().ok);
    EXPECT_EQ(cls->dependency_status().detail, "");
    auto driver = driver_registry().create("KEPWARE_NATIVE", kepware_device(Json::object()));
    EXPECT_NE(dynamic_cast<KepwareNativeDriver*>(driver.get()), nullptr);
}

TEST(KepwareNodeIds, FollowTheTemplate) {
    struct Case {
        Json params;
        const char* address;
        const char* node;
    } cases[] = {
        {Json::object(), "Channel1.Device1.Tag1", "ns=2;s=Channel1.Device1.Tag1"},
        {{{"ua_namespace_index", 5}}, "Channel1.Device1.Tag1", "ns=5;s=Channel1.Device1.Tag1"},
        {{{"ua_namespace_index", "7"}}, " Canal.Dispositivo.Nivel ", "ns=7;s=Canal.Dispositivo.Nivel"},
        {{{"ua_namespace_index", 0}, {"ua_node_template", ""}}, "A.B", "ns=2;s=A.B"},
        {{{"ua_node_template", "ns={namespace};s=Kep.{item_id}{{x}}"}}, "A.B", "ns=2;s=Kep.A.B{x}"},
        {Json::object(), "  ns=4;s=Raw.Tag ", "ns=4;s=Raw.Tag"},
        {{{"ua_namespace_index", 5}}, "i=2259", "i=2259"},
        {Json::object(), "s=Only", "s=Only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(KepwareNativeDriver(kepware_device(c.params)).node_id(c.address), c.node);
    }
    for (const Json& bad : {Json{{"ua_node_template", "ns={namespace};s={channel}"}},
                            Json{{"ua_node_template", "ns=2;s={item_id"}},
                            Json{{"ua_namespace_index", "dos"}}}) {
        SCOPED_TRACE(compact_json(bad));
        KepwareNativeDriver d(kepware_device(bad));
        EXPECT_THROW(d.node_id("A.B"), ValueError);
        EXPECT_EQ(d.node_id("ns=3;i=7"), "ns=3;i=7");
    }
}

TEST(KepwareSettings, InnerRecordAndConnectionInfoWithoutCredentials) {
    KepwareNativeDriver bare(kepware_device(Json::object()));
    const DeviceConfig ua = bare.ua_config();
    EXPECT_EQ(ua.device_id, "DEV_KEP0000001");
    EXPECT_EQ(ua.name, "Kepware Línea 1 / Data");
    EXPECT_EQ(ua.driver, "OPC_UA");
    EXPECT_EQ(ua.timeout_s, 2.0);
    EXPECT_EQ(ua.params, Json::parse(R"({"endpoint": "opc.tcp://127.0.0.1:49320", "username": "",
        "password": "", "security_string": "", "write_verify_delay_ms": 40, "write_stable_delay_ms": 250})"));
    EXPECT_EQ(bare.connection_info(), Json::parse(R"({"mode": "Kepware Native",
        "config_api": "http://127.0.0.1:57412/config/v1", "data_endpoint": "opc.tcp://127.0.0.1:49320",
        "kepware_drivers_detected": 0, "kepware_channels_detected": 0})"));
    EXPECT_EQ(bare.config_client().base_url(), "http://127.0.0.1:57412/config/v1");

    KepwareNativeDriver full(kepware_device({{"config_api", "kep01:57412/config"},
                                             {"config_username", "ingeniero"},
                                             {"config_password", "ClaveConfig-1"},
                                             {"data_endpoint", "opc.tcp://kep01:49320"},
                                             {"data_username", "operador"},
                                             {"data_password", "ClaveDatos-2"},
                                             {"data_security_string", "None"},
                                             {"write_verify_delay_ms", -1},
                                             {"write_stable_delay_ms", 0}}));
    const Json params = full.ua_config().params;
    EXPECT_EQ(params["endpoint"], "opc.tcp://kep01:49320");
    EXPECT_EQ(params["username"], "operador");
    EXPECT_EQ(params["password"], "ClaveDatos-2");
    EXPECT_EQ(params["security_string"], "None");
    EXPECT_EQ(params["write_verify_delay_ms"], -1);
    EXPECT_EQ(params["write_stable_delay_ms"], 250);
    const std::string info = compact_json(full.connection_info());
    for (const char* secret : {"ingeniero", "ClaveConfig-1", "operador", "ClaveDatos-2"}) {
        EXPECT_EQ(info.find(secret), std::string::npos) << secret;
    }
    EXPECT_EQ(full.connection_info()["config_api"], "kep01:57412/config");
    EXPECT_EQ(full.connection_info()["config_api_warning"],
              "La autenticación Basic de Kepware Config API viaja sin cifrar por HTTP; use HTTPS.");
}

TEST(KepwareSettings, CredentialsWrittenIntoTheConfigUrlAreNotShown) {
    KepwareNativeDriver d(
        kepware_device({{"config_api", "http://ingeniero:ClaveURL-3@127.0.0.1:57412/config/v1"}}));
    const std::string info = compact_json(d.connection_info());
    EXPECT_EQ(info.find("ingeniero"), std::string::npos);
    EXPECT_EQ(info.find("ClaveURL-3"), std::string::npos);
    EXPECT_EQ(d.connection_info()["config_api"], "http://127.0.0.1:57412/config/v1");
}

TEST(KepwareSettings, DataOperationsBeforeConnect) {
    KepwareNativeDriver d(kepware_device(Json::object()));
    const DriverValue r = d.read("Channel1.Device1.Tag1", "INT");
    EXPECT_EQ(r.quality, "BAD");
    EXPECT_EQ(r.error, "Kepware data plane no conectado.");
    EXPECT_EQ(d.write("Channel1.Device1.Tag1", 1, "INT").error, "Kepware data plane no conectado.");
    const auto many = d.read_many({{"A.B", "INT", nullptr}, {"A.C", "INT", nullptr}});
    ASSERT_EQ(many.size(), 2u);
    EXPECT_EQ(many[1].error, "Kepware data plane no conectado.");
    EXPECT_FALSE(d.start_subscription({{"T", "A.B", "INT", nullptr}}, nullptr));
    EXPECT_FALSE(d.is_connected());
    d.stop_subscription();
    d.disconnect();
}

TEST(KepwareConnect, ConfigApiDownMeansNoOpcUaAttempt) {
    QTcpServer data_plane;  // counts connection attempts
    ASSERT_TRUE(data_plane.listen(QHostAddress::LocalHost, 0));
    KepwareNativeDriver d(kepware_device(
        {{"config_api", "http://127.0.0.1:" + std::to_string(test::free_loopback_port()) + "/config/v1"},
         {"config_username", "ingeniero"},
         {"config_password", "ClaveConfig-1"},
         {"data_endpoint", "opc.tcp://127.0.0.1:" + std::to_string(data_plane.serverPort())}}));
    const std::string error = error_of([&] { d.connect(); });
    EXPECT_EQ(error.rfind("No se pudo conectar a Kepware Config API: ", 0), 0u) << error;
    EXPECT_EQ(error.find("ClaveConfig-1"), std::string::npos);
    EXPECT_FALSE(data_plane.waitForNewConnection(200));
    EXPECT_EQ(d.ua(), nullptr);
    EXPECT_FALSE(d.config_ok());
}

TEST(KepwareConnect, DataEndpointDownAfterTheConfigApiAnswered) {
    HttpTestServer api([](const QByteArray& p) { return two_channels(p, false); });
    KepwareNativeDriver d(kepware_device(
        {{"config_api", api.url("/config/v1")},
         {"data_endpoint", "opc.tcp://127.0.0.1:" + std::to_string(test::free_loopback_port())}}));
    EXPECT_NE(error_of([&] { d.connect(); }), "(no error)");
    EXPECT_TRUE(d.config_ok());
    EXPECT_NE(d.ua(), nullptr);
    EXPECT_FALSE(d.is_connected());
    EXPECT_EQ(d.connection_info()["kepware_channels_detected"], 2);
    EXPECT_EQ(d.connection_info()["kepware_drivers_detected"], 3);
    EXPECT_EQ(api.request_count(), 2u);
    d.disconnect();
    EXPECT_EQ(d.ua(), nullptr);
    EXPECT_EQ(d.connection_info()["kepware_channels_detected"], 2);
}

TEST(KepwareBrowse, ComesFromTheConfigurationPlaneAlone) {
    HttpTestServer api([](const QByteArray& p) { return two_channels(p, false); });
    DeviceConfig device = kepware_device({{"config_api", api.url("/config/v1")}});
    KepwareNativeDriver d(device);
    const auto a = d.browse();
    const auto b = d.browse("Channel2", 2000);
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(compact_json(a[0].to_dict()), compact_json(b[0].to_dict()));
    EXPECT_EQ(a[0].children.at(0).children.at(0).address, "Channel1.Device1.Int32");
    EXPECT_EQ(a[0].children[0].children[0].data_type, "DWORD");
    EXPECT_EQ(d.installed_drivers().size(), 3u);
    EXPECT_EQ(d.driver_definitions("Simulator")["driver"], "Simulator");

    const KepwareCatalog catalog = read_kepware_catalog(device);
    EXPECT_TRUE(catalog.ok);
    EXPECT_EQ(catalog.channel_count, 2);
    EXPECT_EQ(catalog.drivers.size(), 3u);
    EXPECT_EQ(catalog.drivers[0]["name"], "Allen-Bradley ControlLogix Ethernet");
    ASSERT_EQ(catalog.tree.size(), 2u);
    EXPECT_EQ(catalog.tree[0].name, "Channel1  [Simulator]");
    EXPECT_EQ(catalog.tree[1].name, "Channel2");
    ASSERT_NE(catalog.client, nullptr);
    EXPECT_EQ(catalog.client->base_url(), api.url("/config/v1"));

    HttpTestServer unauthorized([](const QByteArray&) { return PeerReply{401, "Unauthorized", {}, {}}; });
    EXPECT_EQ(error_of([&] { read_kepware_catalog(kepware_device({{"config_api", unauthorized.url("/config/v1")}})); }),
              "Kepware Config API HTTP 401: Unauthorized");
}

// ---- against node-opcua ---------------------------------------------------------------

class KepwareDataPlane : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new test::OpcUaPeer();
        started_ = server_->start();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!started_) GTEST_SKIP() << server_->error();
    }
    DeviceConfig device(const std::string& api_url, Json extra = Json::object()) {
        Json params = {{"config_api", api_url},
                       {"data_endpoint", server_->endpoint()},
                       {"data_username", test::OpcUaPeer::kUser},
                       {"data_password", test::OpcUaPeer::kPassword},
                       {"write_verify_delay_ms", 10},
                       {"write_stable_delay_ms", 30}};
        params.update(extra);
        return kepware_device(params);
    }

    static test::OpcUaPeer* server_;
    static bool started_;
};
test::OpcUaPeer* KepwareDataPlane::server_ = nullptr;
bool KepwareDataPlane::started_ = false;

TEST_F(KepwareDataPlane, ConnectsWithZeroDriversWhenTheDriverListFails) {
    HttpTestServer api([](const QByteArray& p) { return two_channels(p, true); });
    KepwareNativeDriver d(device(api.url("/config/v1")));
    EXPECT_TRUE(d.connect());
    EXPECT_TRUE(d.is_connected());
    EXPECT_EQ(d.driver_count(), 0);
    EXPECT_EQ(d.connection_info()["kepware_channels_detected"], 2);
    EXPECT_EQ(d.connection_info()["kepware_drivers_detected"], 0);
    const std::string info = compact_json(d.connection_info());
    EXPECT_EQ(info.find(test::OpcUaPeer::kPassword), std::string::npos);
    d.disconnect();
    EXPECT_FALSE(d.is_connected());
}

TEST_F(KepwareDataPlane, ReadsAndWritesByItemId) {
    HttpTestServer api([](const QByteArray& p) { return two_channels(p, false); });
    KepwareNativeDriver d(device(api.url("/config/v1")));
    ASSERT_TRUE(d.connect());
    EXPECT_EQ(d.driver_count(), 3);

    const DriverValue ro = d.read("Channel1.Device1.ReadOnly", "DINT");
    EXPECT_EQ(ro.quality, "GOOD") << ro.error;
    EXPECT_EQ(ro.value, 42);
    EXPECT_EQ(d.read("ns=2;s=Channel1.Device1.ReadOnly", "DINT").value, 42);

    const DriverValue w = d.write("Channel1.Device1.Int32", 1234, "DINT");
    EXPECT_EQ(w.quality, "GOOD") << w.error;
    EXPECT_EQ(w.error, "");
    EXPECT_EQ(w.value, 1234);

    const DriverValue blocked = d.write("Channel1.Device1.ReadOnly", 7, "DINT");
    EXPECT_EQ(blocked.error,
              "WRITE BLOCKED: el servidor OPC UA no publica CurrentWrite para ns=2;s=Channel1.Device1.ReadOnly.");

    const auto many = d.read_many({{"Channel1.Device1.Int32", "DINT", nullptr},
                                   {"Channel1.Device1.ReadOnly", "DINT", nullptr},
                                   {"Channel1.Device1.NoSuchTag", "DINT", nullptr}});
    ASSERT_EQ(many.size(), 3u);
    EXPECT_EQ(many[0].value, 1234);
    EXPECT_EQ(many[1].value, 42);
    EXPECT_EQ(many[2].quality, "BAD");
    d.disconnect();
}

TEST_F(KepwareDataPlane, ABadTemplateFailsItemIdsButNotNodeIds) {
    HttpTestServer api([](const QByteArray& p) { return two_channels(p, false); });
    KepwareNativeDriver d(device(api.url("/config/v1"), {{"ua_node_template", "ns={namespace};s={canal}"}}));
    ASSERT_TRUE(d.connect());
    const DriverValue r = d.read("Channel1.Device1.ReadOnly", "DINT");
    EXPECT_EQ(r.quality, "BAD");
    EXPECT_NE(r.error.find("ua_node_template"), std::string::npos) << r.error;
    EXPECT_EQ(d.write("Channel1.Device1.Int32", 1, "DINT").error, r.error);
    const auto many = d.read_many({{"ns=2;s=Channel1.Device1.ReadOnly", "DINT", nullptr},
                                   {"Channel1.Device1.ReadOnly", "DINT", nullptr}});
    ASSERT_EQ(many.size(), 2u);
    EXPECT_EQ(many[0].error, r.error);
    EXPECT_EQ(many[1].error, r.error);
    EXPECT_FALSE(d.start_subscription({{"T", "Channel1.Device1.Ticker", "DINT", nullptr}},
                                      [](auto&&...) {}));
    EXPECT_EQ(d.read("ns=2;s=Channel1.Device1.ReadOnly", "DINT").value, 42);
    d.disconnect();
}

TEST_F(KepwareDataPlane, SubscribesByItemId) {
    HttpTestServer api([](const QByteArray& p) { return two_channels(p, false); });
    KepwareNativeDriver d(device(api.url("/config/v1")));
    ASSERT_TRUE(d.connect());
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> seen;  // tag, quality
    std::vector<std::string> errors;
    ASSERT_TRUE(d.start_subscription(
        {{"ticker", "Channel1.Device1.Ticker", "DINT", nullptr},
         {"missing", "Channel1.Device1.NoSuchTag", "DINT", nullptr}},
        [&](const std::string& tag, const Json&, const std::string& quality, const std::string&,
            const std::string& error) {
            std::lock_guard<std::mutex> lock(mutex);
            seen.emplace_back(tag, quality);
            if (!error.empty()) errors.push_back(error);
        },
        100));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto ticks = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return std::count(seen.begin(), seen.end(), std::make_pair(std::string("ticker"), std::string("GOOD")));
    };
    while (ticks() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    d.stop_subscription();
    EXPECT_GE(ticks(), 2);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("SUBSCRIPTION REJECTED: ", 0), 0u);
    EXPECT_NE(errors[0].find("NodeId=ns=2;s=Channel1.Device1.NoSuchTag"), std::string::npos) << errors[0];
}

}  // namespace
}  // namespace orva
