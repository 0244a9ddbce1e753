// Kepware configuration client against an in-test HTTP(S) server on 127.0.0.1:
//  - base URL normalisation, device params, quoting, headers and Basic authentication;
//  - collection answers, tag items (data types, access), driver catalogue and definitions;
//  - error answers (401, long bodies, malformed JSON, refused, hanging), redirects never
//    followed, full URLs of another origin refused, certificate checks on and off;
//  - the project tree: exact request count for 10 x 10 x 100 tags, the item
//    limit, a failing tag group request, and a call from a thread without event loop.
#include "comm/kepware_config_client.h"

#include <QElapsedTimer>
#include <QHash>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/http_test_server.h"
#include "tests/support/net_helpers.h"

namespace orva {
namespace {

using test::HttpTestServer;
using test::PeerReply;
using test::error_of;

TEST(KepwareConfigClient, NormalisesTheBaseUrl) {
    struct Case {
        const char* given;
        const char* expected;
    } cases[] = {
        {"", "http://127.0.0.1:57412/config/v1"},
        {"  ", "http://127.0.0.1:57412/config/v1"},
        {"kep01:57412/config/v1", "http://kep01:57412/config/v1"},
        {"https://kep01:57512/config", "https://kep01:57512/config/v1"},
        {" http://kep01/config/v1/// ", "http://kep01/config/v1"},
        {"http://kep01/config/", "http://kep01/config/v1"},
        {"http://kep01/api", "http://kep01/api"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(KepwareConfigClient(c.given).base_url(), c.expected);
    }
    EXPECT_EQ(KepwareConfigClient("", "", "", true, 0.0).timeout(), 5.0);
}

TEST(KepwareConfigClient, IsMadeFromTheDeviceParams) {
    DeviceConfig bare;
    bare.timeout_s = 0;
    KepwareConfigClient a = make_config_client(bare);
    EXPECT_EQ(a.base_url(), KepwareConfigClient::DEFAULT_BASE_URL);
    EXPECT_EQ(a.username(), "");
    EXPECT_TRUE(a.verify_ssl());
    EXPECT_EQ(a.timeout(), 5.0);

    DeviceConfig full;
    full.timeout_s = 1.5;
    full.params = {{"config_api", "https://kep01:57512/config"},
                   {"config_username", "ingeniero"},
                   {"config_password", "s3creto"},
                   {"verify_ssl", false}};
    KepwareConfigClient b = make_config_client(full);
    EXPECT_EQ(b.base_url(), "https://kep01:57512/config/v1");
    EXPECT_EQ(b.username(), "ingeniero");
    EXPECT_FALSE(b.verify_ssl());
    EXPECT_EQ(b.timeout(), 1.5);

    full.params["verify_ssl"] = "";
    EXPECT_TRUE(make_config_client(full).verify_ssl());
}

TEST(KepwareConfigClient, WarnsOfBasicCredentialsOverPlainHttp) {
    struct Case {
        const char* url;
        const char* user;
        bool in_clear;
    } cases[] = {
        {"http://kep01:57412/config/v1", "ingeniero", true},
        {"http://kep01:57412/config/v1", "", false},
        {"https://kep01:57512/config/v1", "ingeniero", false},
        {"http://127.0.0.1:57412/config/v1", "ingeniero", false},
        {"http://localhost:57412/config/v1", "ingeniero", false},
        {"http://ingeniero:s3creto@kep01:57412/config/v1", "", true},
        {"http://ingeniero@kep01:57412/config/v1", "", true},
        {"https://ingeniero:s3creto@kep01:57512/config/v1", "", false},
        {"http://ingeniero:s3creto@127.0.0.1:57412/config/v1", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        KepwareConfigClient client(c.url, c.user, "s3creto");
        EXPECT_EQ(client.basic_auth_in_clear(), c.in_clear);
        EXPECT_EQ(client.security_warning().empty(), !c.in_clear);
        EXPECT_EQ(client.security_warning().find("s3creto"), std::string::npos);
    }
}

TEST(KepwareConfigClient, QuotesEveryByteOutsideTheUnreservedSet) {
    EXPECT_EQ(KepwareConfigClient::quote("Canal 1/A"), "Canal%201%2FA");
    EXPECT_EQ(KepwareConfigClient::quote("Línea~_.-9"), "L%C3%ADnea~_.-9");
    EXPECT_EQ(KepwareConfigClient::quote("a?b#c%d"), "a%3Fb%23c%25d");
}

TEST(KepwareConfigClient, ReadsCollectionAnswers) {
    struct Case {
        const char* payload;
        std::size_t rows;
    } cases[] = {
        {"null", 0},
        {"[{\"a\":1},2]", 2},
        {"{\"items\":[{},{},{}]}", 3},
        {"{\"TagGroups\":[{}]}", 1},
        {"{\"items\":{},\"tags\":[{},{}]}", 2},
        {"{\"common.ALLTYPES_NAME\":\"Uno\"}", 1},
        {"{\"symbolic_name\":\"x\"}", 1},
        {"{\"other\":[1]}", 0},
        {"\"text\"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(kepware_as_list(parse_json(c.payload)).size(), c.rows);
    }
    EXPECT_EQ(kepware_name(parse_json(R"({"name":"","Name":"B"})")), "B");
    EXPECT_EQ(kepware_name(parse_json("{}"), "Tag"), "Tag");
    EXPECT_EQ(kepware_driver_name(parse_json(R"({"Driver":"Modbus"})")), "Modbus");
}

TEST(KepwareConfigClient, MapsKepwareDataTypes) {
    EXPECT_EQ(kepware_data_type_map().size(), 31u);
    struct Case {
        const char* tag;
        const char* data_type;
    } cases[] = {
        {R"({})", "REAL"},
        {R"({"servermain.TAG_DATA_TYPE": 8})", "REAL"},
        {R"({"servermain.TAG_DATA_TYPE": 28})", "REAL"},
        {R"({"servermain.TAG_DATA_TYPE": 15})", "REAL"},
        {R"({"servermain.TAG_DATA_TYPE": 1})", "BOOL"},
        {R"({"servermain.TAG_DATA_TYPE": 21})", "BOOL"},
        {R"({"servermain.TAG_DATA_TYPE": " 6 "})", "DINT"},
        {R"({"servermain.TAG_DATA_TYPE": 34})", "ULINT"},
        {R"({"servermain.TAG_DATA_TYPE": "Float"})", "FLOAT"},
        {R"({"servermain.TAG_DATA_TYPE": ""})", "REAL"},
        {R"({"servermain.TAG_DATA_TYPE": null})", "REAL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(KepwareConfigClient::tag_item("C", "D", "", parse_json(c.tag), "").data_type,
                  c.data_type);
    }
}

TEST(KepwareConfigClient, ReadsTagAccess) {
    struct Case {
        const char* tag;
        bool writable;
    } cases[] = {
        {R"({})", true},
        {R"({"servermain.TAG_READ_WRITE_ACCESS": 0})", false},
        {R"({"servermain.TAG_READ_WRITE_ACCESS": "0"})", false},
        {R"({"servermain.TAG_READ_WRITE_ACCESS": " Read Only "})", false},
        {R"({"servermain.TAG_READ_WRITE_ACCESS": "READONLY"})", false},
        {R"({"servermain.TAG_READ_WRITE_ACCESS": "read_only"})", false},
        {R"({"servermain.TAG_READ_WRITE_ACCESS": 1})", true},
        {R"({"servermain.TAG_READ_WRITE_ACCESS": "Read/Write"})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(KepwareConfigClient::tag_item("C", "D", "", parse_json(c.tag), "").writable,
                  c.writable);
    }
}

TEST(KepwareConfigClient, BuildsTagItems) {
    const Json tag = parse_json(R"({"common.ALLTYPES_NAME": "Nivel",
        "servermain.TAG_ADDRESS": "40001", "servermain.TAG_DATA_TYPE": 4,
        "servermain.TAG_SCAN_RATE_MILLISECONDS": 100, "common.ALLTYPES_DESCRIPTION": "Tanque"})");
    const BrowseItem in_group = KepwareConfigClient::tag_item("Canal1", "PLC1", "Grupo", tag, "Modbus");
    EXPECT_EQ(in_group.name, "Nivel");
    EXPECT_EQ(in_group.address, "Canal1.PLC1.Grupo.Nivel");
    EXPECT_EQ(in_group.path, "Canal1/PLC1/Grupo/Nivel");
    EXPECT_EQ(in_group.data_type, "INT");
    const Json& m = in_group.metadata;
    EXPECT_EQ(m["kepware_kind"], "tag");
    EXPECT_EQ(m["item_id"], "Canal1.PLC1.Grupo.Nivel");
    EXPECT_EQ(m["group"], "Grupo");
    EXPECT_EQ(m["driver_name"], "Modbus");
    EXPECT_EQ(m["device_address"], "40001");
    EXPECT_EQ(m["kepware_data_type"], 4);
    EXPECT_TRUE(m["kepware_access"].is_null());
    EXPECT_EQ(m["scan_ms"], 100);
    EXPECT_EQ(m["description"], "Tanque");
    EXPECT_EQ(m["raw"], tag);

    const BrowseItem bare = KepwareConfigClient::tag_item("C", "D", "", Json::object(), "");
    EXPECT_EQ(bare.address, "C.D.Tag");
    EXPECT_EQ(bare.metadata["kepware_data_type"], -1);
    EXPECT_EQ(bare.metadata["device_address"], "");
}

// ---------------------------------------------------------------------------------------
// Requests on the wire

class KepwareWire : public ::testing::Test {
protected:
    static PeerReply route(const QByteArray& path) {
        const QByteArray p = test::api_path(path);
        if (p == "project/channels") return PeerReply::json(R"([{"common.ALLTYPES_NAME":"Canal 1/A"}])");
        if (p == "project/channels/Canal%201%2FA/devices") return PeerReply::json("[]");
        if (p == "unauthorized") return {401, "Unauthorized", {}, {}};
        if (p == "forbidden") return {403, "Sin permiso", {}, {}};
        if (p == "long") return {500, "Internal Server Error", QByteArray(600, 'x'), {}};
        if (p == "utf8") return {500, "Internal Server Error", "\xC3\xB1" + QByteArray(600, 'y'), {}};
        if (p == "malformed") return PeerReply::json("{\"items\": [");
        if (p == "latin1") return {200, "OK", "\"\xF1\"", {}};
        if (p == "empty") return {200, "OK", {}, {}};
        if (p == "hang") {
            PeerReply r;
            r.silent = true;
            return r;
        }
        return {404, "Not Found", "{\"message\":\"no\"}", {}};
    }
    HttpTestServer peer{&KepwareWire::route};
};

TEST_F(KepwareWire, SendsOneEncodedSegmentPerName) {
    KepwareConfigClient client(peer.url("/config/v1"));
    const auto channels = client.channels();
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_TRUE(client.devices(kepware_name(channels[0])).empty());
    const auto seen = peer.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].path, "/config/v1/project/channels/Canal%201%2FA/devices");
    EXPECT_EQ(seen[1].method, "GET");
}

TEST_F(KepwareWire, SendsTheHeadersAndBasicAuthentication) {
    struct Case {
        const char* user;
        const char* password;
        const char* authorization;  // null: no header
    } cases[] = {
        {"", "ignorado", nullptr},
        {"ingeniero", "", "Basic aW5nZW5pZXJvOg=="},
        {"ingeniero", "s3creto", "Basic aW5nZW5pZXJvOnMzY3JldG8="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        peer.clear_requests();
        KepwareConfigClient(peer.url("/config/v1"), c.user, c.password).ping();
        const auto seen = peer.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].header("Accept"), "application/json");
        EXPECT_EQ(seen[0].header("User-Agent"), "ORVA-HMI-Studio/2.0-KepwareNative");
        EXPECT_EQ(seen[0].has_header("Authorization"), c.authorization != nullptr);
        if (c.authorization) {
            EXPECT_EQ(seen[0].header("Authorization"), c.authorization);
        }
    }
}

TEST_F(KepwareWire, ReportsErrorAnswersWithTheirTexts) {
    KepwareConfigClient client(peer.url("/config/v1"), "ingeniero", "s3creto", true, 0.5);
    struct Case {
        const char* path;
        std::string error;
    } cases[] = {
        {"unauthorized", "Kepware Config API HTTP 401: Unauthorized"},
        {"forbidden", "Kepware Config API HTTP 403: Sin permiso"},
        {"missing", "Kepware Config API HTTP 404: {\"message\":\"no\"}"},
        {"long", "Kepware Config API HTTP 500: " + std::string(500, 'x')},
        {"utf8", "Kepware Config API HTTP 500: \xC3\xB1" + std::string(499, 'y')},
        {"malformed", "Kepware respondió contenido no JSON."},
        {"latin1", "Kepware respondió contenido no JSON."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string error = error_of([&] { client.get(c.path); });
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(error.find("s3creto"), std::string::npos);
    }
    EXPECT_TRUE(client.get("empty").is_null());
    EXPECT_EQ(client.get("/project/channels").size(), 1u);
}

TEST_F(KepwareWire, TellsAFailedConnectionFromALateAnswer) {
    KepwareConfigClient refused("http://127.0.0.1:" + std::to_string(test::free_loopback_port()) + "/config/v1",
                                "ingeniero", "s3creto", true, 1.0);
    const std::string error = error_of([&] { refused.ping(); });
    EXPECT_EQ(error.rfind("No se pudo conectar a Kepware Config API: ", 0), 0u) << error;
    EXPECT_EQ(error.find("s3creto"), std::string::npos);

    KepwareConfigClient client(peer.url("/config/v1"), "", "", true, 0.3);
    QElapsedTimer clock;
    clock.start();
    const std::string late = error_of([&] { client.get("hang"); });
    EXPECT_EQ(late, "Kepware Config API: timeout leyendo la respuesta (0.3 s).");
    EXPECT_LT(clock.elapsed(), 1500);
}

TEST_F(KepwareWire, RefusesFullUrlsOfAnotherOrigin) {
    KepwareConfigClient client(peer.url("/config/v1"), "ingeniero", "s3creto");
    const std::string port = std::to_string(peer.port());
    EXPECT_EQ(client.get("http://127.0.0.1:" + port + "/config/v1/project/channels").size(), 1u);
    ASSERT_EQ(peer.request_count(), 1u);

    for (const std::string& url : {"http://localhost:" + port + "/config/v1/project/channels",
                                  "https://127.0.0.1:" + port + "/config/v1/project/channels",
                                  "http://127.0.0.1:" + std::to_string(test::free_loopback_port()) + "/x"}) {
        SCOPED_TRACE(url);
        const std::string error = error_of([&] { client.get(url); });
        EXPECT_NE(error.find("no pertenece al servidor configurado"), std::string::npos) << error;
    }
    EXPECT_EQ(peer.request_count(), 1u);
}

TEST(KepwareConfigRedirect, IsNeverFollowed) {
    HttpTestServer elsewhere([](const QByteArray&) { return PeerReply::json("[]"); });
    const QByteArray target = QByteArray::fromStdString(elsewhere.url("/config/v1")) + "/project/channels";
    HttpTestServer peer([&target](const QByteArray&) {
        return PeerReply{302, "Found", {}, {{"Location", target}}};
    });
    KepwareConfigClient client(peer.url("/config/v1"), "ingeniero", "s3creto");
    EXPECT_EQ(error_of([&] { client.ping(); }), "Kepware Config API HTTP 302: Found");
    EXPECT_EQ(peer.request_count(), 1u);
    EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST(KepwareConfigTls, ChecksCertificatesUnlessTurnedOff) {
    const test::TestCertificate right = test::make_self_signed_certificate("127.0.0.1");
    const test::TestCertificate wrong_host = test::make_self_signed_certificate("kep.example");
    ASSERT_FALSE(right.certificate_pem.isEmpty()) << "openssl req failed";
    ASSERT_FALSE(wrong_host.certificate_pem.isEmpty());
    auto channels = [](const QByteArray&) { return PeerReply::json(R"([{"name":"A"},{"name":"B"}])"); };

    for (const auto* cert : {&right, &wrong_host}) {
        HttpTestServer peer(channels, *cert);
        SCOPED_TRACE(peer.url("/config/v1"));
        KepwareConfigClient checked(peer.url("/config/v1"), "ingeniero", "s3creto", true, 3.0);
        const std::string error = error_of([&] { checked.ping(); });
        EXPECT_EQ(error.rfind("No se pudo conectar a Kepware Config API: ", 0), 0u) << error;
        EXPECT_EQ(peer.request_count(), 0u);

        KepwareConfigClient unchecked(peer.url("/config/v1"), "ingeniero", "s3creto", false, 3.0);
        EXPECT_EQ(unchecked.ping().second, 2);
        ASSERT_EQ(peer.request_count(), 1u);
        EXPECT_EQ(peer.requests()[0].header("Authorization"), "Basic aW5nZW5pZXJvOnMzY3JldG8=");
    }
}

// ---------------------------------------------------------------------------------------
// Driver documents

TEST(KepwareConfigDrivers, SortsTheCatalogueAndKeepsTheFirstOfEachName) {
    HttpTestServer peer([](const QByteArray& path) {
        const QByteArray p = test::api_path(path);
        if (p == "doc/drivers") {
            return PeerReply::json(R"({"drivers": ["Simulator", {"name": "modbus TCP/IP Ethernet", "v": 1},
                {"Modbus TCP/IP Ethernet": {}}, {"driver_name": "Allen-Bradley"}, {"a": 1, "b": 2}, 7,
                "SIMULATOR"]})");
        }
        if (p == "doc/drivers/Simulator/channels") return PeerReply::json(R"({"x": 1})");
        if (p == "doc/drivers/Simulator/devices") return PeerReply{500, "Internal Server Error", {}, {}};
        return PeerReply{200, "OK", {}, {}};
    });
    KepwareConfigClient client(peer.url("/config/v1"));
    const Json catalog = client.driver_catalog();
    std::vector<std::string> names;
    for (const auto& e : catalog) names.push_back(e["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"Allen-Bradley", "modbus TCP/IP Ethernet", "Simulator"}));
    EXPECT_EQ(catalog[1]["raw"]["v"], 1);
    EXPECT_EQ(catalog[2]["raw"], Json::object({{"name", "Simulator"}}));

    const Json defs = client.driver_definitions("Simulator");
    EXPECT_EQ(defs["driver"], "Simulator");
    EXPECT_EQ(defs["channels"], Json::object({{"x", 1}}));
    EXPECT_EQ(defs["devices"],
              Json::object({{"_orva_error", "Kepware Config API HTTP 500: Internal Server Error"}}));
    EXPECT_TRUE(defs["models"].is_null());
    EXPECT_EQ(std::vector<std::string>({"driver", "channels", "devices", "models"}),
              (std::vector<std::string>{defs.begin().key(), std::next(defs.begin()).key(),
                                        std::next(defs.begin(), 2).key(),
                                        std::next(defs.begin(), 3).key()}));
}

// ---------------------------------------------------------------------------------------
// Project tree

// 10 channels x 10 devices x 100 tags: 60 tags under each device and 20 in each of its
// two groups.
class KepwareTree : public ::testing::Test {
protected:
    static constexpr int kChannels = 10, kDevices = 10, kDirectTags = 60, kGroups = 2, kGroupTags = 20;

    static QHash<QByteArray, QByteArray> build() {
        QHash<QByteArray, QByteArray> bodies;
        auto tags = [](int count, const std::string& prefix) {
            Json list = Json::array();
            for (int t = 0; t < count; ++t) {
                list.push_back({{"common.ALLTYPES_NAME", prefix + std::to_string(t)},
                                {"servermain.TAG_ADDRESS", "4000" + std::to_string(t)},
                                {"servermain.TAG_DATA_TYPE", t % 3 == 0 ? 1 : 8},
                                {"servermain.TAG_READ_WRITE_ACCESS", t % 2}});
            }
            return QByteArray::fromStdString(compact_json(list));
        };
        Json channels = Json::array();
        for (int c = 0; c < kChannels; ++c) {
            const std::string ch = "Channel" + std::to_string(c);
            channels.push_back({{"common.ALLTYPES_NAME", ch},
                                {"servermain.MULTIPLE_TYPES_DEVICE_DRIVER", "Simulator"}});
            Json devices = Json::array();
            const QByteArray ch_path = "project/channels/" + QByteArray::fromStdString(ch);
            for (int d = 0; d < kDevices; ++d) {
                const std::string dev = "Device" + std::to_string(d);
                devices.push_back({{"common.ALLTYPES_NAME", dev}, {"servermain.DEVICE_ID_STRING", "1"}});
                const QByteArray dev_path = ch_path + "/devices/" + QByteArray::fromStdString(dev);
                bodies[dev_path + "/tags"] = tags(kDirectTags, "Tag");
                Json groups = Json::array();
                for (int g = 0; g < kGroups; ++g) {
                    const std::string grp = "Group" + std::to_string(g);
                    groups.push_back({{"common.ALLTYPES_NAME", grp}});
                    bodies[dev_path + "/tag_groups/" + QByteArray::fromStdString(grp) + "/tags"] =
                        tags(kGroupTags, "G" + std::to_string(g) + "Tag");
                }
                bodies[dev_path + "/tag_groups"] = QByteArray::fromStdString(compact_json(groups));
            }
            bodies[ch_path + "/devices"] = QByteArray::fromStdString(compact_json(devices));
        }
        bodies["project/channels"] = QByteArray::fromStdString(compact_json(channels));
        return bodies;
    }

    static std::size_t count_items(const std::vector<BrowseItem>& items) {
        std::size_t n = items.size();
        for (const auto& i : items) n += count_items(i.children);
        return n;
    }

    QHash<QByteArray, QByteArray> bodies = build();
    QByteArray failing;  // an api path answered 500
    HttpTestServer peer{[this](const QByteArray& path) {
        const QByteArray p = test::api_path(path);
        if (p == failing) return PeerReply{500, "Internal Server Error", {}, {}};
        auto it = bodies.constFind(p);
        return it == bodies.constEnd() ? PeerReply{404, "Not Found", {}, {}}
                                       : PeerReply{200, "OK", *it, {}};
    }};
};

TEST_F(KepwareTree, WalksTheWholeProjectWithOneRequestPerList) {
    KepwareConfigClient client(peer.url("/config/v1"));
    peer.clear_requests();
    const std::vector<BrowseItem> tree = client.project_tree();
    // channel list + one per channel + two per device + one per tag group
    const std::size_t devices = kChannels * kDevices;
    EXPECT_EQ(peer.request_count(), 1 + kChannels + 2 * devices + kGroups * devices);
    EXPECT_EQ(peer.request_count(), 411u);
    EXPECT_EQ(count_items(tree), kChannels + devices * (1 + kDirectTags + kGroups * (1 + kGroupTags)));

    ASSERT_EQ(tree.size(), 10u);
    const BrowseItem& ch = tree[3];
    EXPECT_EQ(ch.name, "Channel3  [Simulator]");
    EXPECT_EQ(ch.data_type, "KEPWARE_CHANNEL");
    EXPECT_FALSE(ch.writable);
    EXPECT_EQ(ch.metadata["kepware_kind"], "channel");
    const BrowseItem& dev = ch.children.at(7);
    EXPECT_EQ(dev.name, "Device7  [Simulator]");
    EXPECT_EQ(dev.path, "Channel3/Device7");
    EXPECT_EQ(dev.metadata["driver_name"], "Simulator");
    EXPECT_EQ(dev.metadata["device_id"], "1");
    EXPECT_EQ(dev.metadata["model"], "");
    ASSERT_EQ(dev.children.size(), std::size_t(kDirectTags + kGroups));
    EXPECT_EQ(dev.children[0].address, "Channel3.Device7.Tag0");
    EXPECT_EQ(dev.children[0].data_type, "BOOL");
    EXPECT_FALSE(dev.children[0].writable);
    EXPECT_TRUE(dev.children[1].writable);
    const BrowseItem& grp = dev.children[kDirectTags + 1];
    EXPECT_EQ(grp.name, "Group1");
    EXPECT_EQ(grp.data_type, "KEPWARE_GROUP");
    EXPECT_EQ(grp.path, "Channel3/Device7/Group1");
    ASSERT_EQ(grp.children.size(), std::size_t(kGroupTags));
    EXPECT_EQ(grp.children[5].address, "Channel3.Device7.Group1.G1Tag5");
    EXPECT_EQ(grp.children[5].metadata["group"], "Group1");
    EXPECT_EQ(grp.children[5].data_type, "REAL");
}

TEST_F(KepwareTree, StopsAtTheItemLimit) {
    KepwareConfigClient client(peer.url("/config/v1"));
    const auto one = client.project_tree(1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(one[0].children.empty());

    const auto some = client.project_tree(75);
    EXPECT_EQ(count_items(some), 75u);
    ASSERT_EQ(some.size(), 1u);
    EXPECT_EQ(some[0].children.size(), 1u);  // 1 channel + 1 device + 60 tags + group + 12 tags
}

TEST_F(KepwareTree, LeavesADeviceWithoutGroupsWhenTheirRequestFails) {
    failing = "project/channels/Channel0/devices/Device2/tag_groups";
    const auto tree = KepwareConfigClient(peer.url("/config/v1")).project_tree();
    EXPECT_EQ(tree[0].children[2].children.size(), std::size_t(kDirectTags));
    EXPECT_EQ(tree[0].children[3].children.size(), std::size_t(kDirectTags + kGroups));
    EXPECT_EQ(tree.size(), 10u);
}

TEST_F(KepwareTree, DiscardsTheTreeWhenATagListFails) {
    failing = "project/channels/Channel9/devices/Device9/tags";
    EXPECT_EQ(error_of([&] { KepwareConfigClient(peer.url("/config/v1")).project_tree(); }),
              "Kepware Config API HTTP 500: Internal Server Error");
}

TEST_F(KepwareTree, WorksOnAThreadWithoutEventLoop) {
    std::size_t items = 0;
    std::string error;
    std::thread worker([&] {
        try {
            items = count_items(KepwareConfigClient(peer.url("/config/v1")).project_tree(500));
        } catch (const std::exception& e) {
            error = e.what();
        }
    });
    worker.join();
    EXPECT_EQ(error, "");
    EXPECT_EQ(items, 500u);
}

}  // namespace
}  // namespace orva
