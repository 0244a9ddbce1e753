// The data services in one run on the fixture plant (a SIM device, two alarms, a historised
// tag, audit on, a CSV and an XLSX export profile, an HTTP and a MySQL connector): one host
// with communication on, operator writes through the action engine, an in-test HTTP peer and
// a MariaDB peer on 127.0.0.1. Proves alarm events and states, historian samples, a verifying
// audit chain, export rows, ORVA_HMI_DATA at the HTTP peer and the alarm rows in MariaDB.
#include <gtest/gtest.h>

#include <QFile>

#include <filesystem>
#include <set>

#include "comm/communication_manager.h"
#include "core/action_engine.h"
#include "core/base/coerce.h"
#include "core/base/json.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "stage4/stage4.h"
#include "stage4/xlsx_reader.h"
#include "tests/stage4/data_root.h"
#include "tests/support/http_test_server.h"
#include "tests/support/mariadb_peer.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

const std::string kFixture = std::string(ORVA_SOURCE_ROOT) + "/tests/stage4/fixtures/plant_e2e.ruzi";

std::string read_text(const std::string& path) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll().toStdString();
}

class DataServicesEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::MariaDbPeer::prepare(); }
};

TEST_F(DataServicesEndToEndTest, OneRunReachesEveryStoreAndPeer) {
    ASSERT_TRUE(test::MariaDbPeer::available()) << "mariadb-server is not installed";
    test::MariaDbPeer peer(test::MariaDbPeer::Options{false});
    ASSERT_TRUE(peer.running()) << peer.error();
    test::DataRoot root;
    test::HttpTestServer http;

    const std::string file = root.file("proyecto/plant_e2e.ruzi");
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::filesystem::copy_file(kFixture, file);
    TagStore tags;
    HmiProject project(&tags);
    project.load(file);
    for (Json& c : project.data_connectors) {
        if (c["connector_id"] == "CONN_HTTP") c["url"] = http.url("/orva");
        if (c["connector_id"] == "CONN_MYSQL") {
            c["port"] = peer.port();
            c["username"] = peer.user();
            c["password"] = peer.password();
            c["database"] = peer.database();
        }
    }

    CommunicationManager comm(&tags, &project);
    comm.start();
    Stage4Services host(tags, project);
    ActionEngine engine(tags);
    host.set_action_engine(&engine);
    host.start();
    test::SignalRecorder<QString, QString> exports(host.export_manager, &ExportManager::exported);
    test::SignalRecorder<QString, QString> export_failures(host.export_manager, &ExportManager::export_failed);

    // Level high, pump on, acknowledge, level back, pump off: four alarm transitions and an ack.
    for (const Json& action : {Json{{"type", "WRITE_VALUE"}, {"tag", "Nivel"}, {"value", 95.5}},
                               Json{{"type", "SET_BIT"}, {"tag", "Bomba"}},
                               Json{{"type", "ACK_ALARM"}, {"alarm_id", "ALM_NIVEL"}},
                               Json{{"type", "WRITE_VALUE"}, {"tag", "Nivel"}, {"value", 40.0}},
                               Json{{"type", "RESET_BIT"}, {"tag", "Bomba"}},
                               Json{{"type", "EXPORT_PROFILE"}, {"profile_id", "EXP_TAGS"}},
                               Json{{"type", "PUSH_CONNECTOR"}, {"connector_id", "CONN_HTTP"}}}) {
        SCOPED_TRACE(action.dump());
        EXPECT_TRUE(engine.execute(action));
    }
    EXPECT_EQ(tags.get("Nivel"), 40.0);
    // The alarm rows wait in the outbox; the next pass sends them.
    EXPECT_EQ(host.integration_manager->states().at("CONN_MYSQL").at("state"), "QUEUED");
    host.integration_manager->tick();
    EXPECT_EQ(host.integration_manager->states().at("CONN_MYSQL").at("state"), "OK")
        << host.integration_manager->states().at("CONN_MYSQL").dump();
    host.stop();
    comm.stop();

    // Alarm events and states.
    AlarmHistoryQuery query;
    const auto events = host.storage->query_alarm_history(query);
    std::multiset<std::string> kinds;
    for (const Json& e : events) kinds.insert(e["alarm_id"].get<std::string>() + ":" + e["event_type"].get<std::string>());
    EXPECT_EQ(kinds.count("ALM_NIVEL:ACTIVE"), 1u);
    EXPECT_EQ(kinds.count("ALM_NIVEL:ACK"), 1u);
    EXPECT_EQ(kinds.count("ALM_BOMBA:ACTIVE"), 1u);
    const auto states = host.storage->alarm_states();
    for (const char* id : {"ALM_NIVEL", "ALM_BOMBA"}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(states.count(id));
        EXPECT_FALSE(truthy(states.at(id).at("active")));
        EXPECT_EQ(states.at(id).at("occurrence_count"), 1);
    }
    EXPECT_TRUE(truthy(states.at("ALM_NIVEL").at("acked")));

    // Historian samples of the historised tag, the high one among them.
    const auto samples = host.storage->query_samples({"Nivel"}, std::nullopt, std::nullopt, 100);
    ASSERT_TRUE(samples.count("Nivel"));
    std::set<double> values;
    for (const Json& s : samples.at("Nivel")) values.insert(s["value_real"].get<double>());
    EXPECT_TRUE(values.count(95.5) && values.count(40.0));

    // The audit chain of the writes, the ack and the deliveries verifies.
    const AuditChainCheck chain = host.storage->verify_audit_chain();
    EXPECT_TRUE(chain.ok) << chain.message;
    EXPECT_GE(chain.verified, 5);
    std::set<std::string> audited;
    for (const Json& e : host.audit_engine->query(100, nullptr)) audited.insert(e["action_type"].get<std::string>());
    for (const char* type : {"WRITE_VALUE", "SET_BIT", "ACK_ALARM", "DATA_CONNECTOR_SEND"}) EXPECT_TRUE(audited.count(type)) << type;

    // Export rows: the tag snapshot in CSV and the alarm events appended to the XLSX log.
    EXPECT_EQ(export_failures.count(), 0u);
    std::string csv, xlsx;
    for (std::size_t i = 0; i < exports.count(); ++i) {
        const auto& [id, path] = exports.at(i);
        if (id == "EXP_TAGS") csv = path.toStdString();
        if (id == "EXP_ALARMS") xlsx = path.toStdString();
    }
    ASSERT_FALSE(csv.empty());
    const std::string csv_text = read_text(csv);
    EXPECT_NE(csv_text.find("Nivel"), std::string::npos) << csv_text;
    EXPECT_NE(csv_text.find("Bomba"), std::string::npos) << csv_text;
    ASSERT_FALSE(xlsx.empty());
    const auto sheet = read_xlsx_sheet(xlsx);
    EXPECT_GE(sheet.rows.size(), 1u + 4u);  // header and at least the four transitions

    // The tag snapshot at the HTTP peer.
    ASSERT_EQ(http.request_count(), 1u);
    const Json body = parse_json(http.requests()[0].body.toStdString());
    EXPECT_EQ(body["type"], "ORVA_HMI_DATA");
    EXPECT_EQ(body["rows"].size(), 2u);

    // Every alarm event as one row in MariaDB.
    const std::string count = peer.sql("USE orva_hmi; SELECT COUNT(*), COUNT(DISTINCT row_uid) FROM alarm_events");
    const std::string expected = std::to_string(events.size()) + "\t" + std::to_string(events.size()) + "\n";
    EXPECT_EQ(count, expected);
    host.close();
}

}  // namespace
}  // namespace orva
