// Data-services host on a real tag table and project in a private data root: first start
// configures, reconfigure while running gives new running engines (alarm states back from
// the database with persist on, fresh with it off), persist off keeps rows out of the file,
// the seven references, close leaves a foreign alarm source alone and a second close does
// nothing, a failing configure leaves nothing published, samples a retired historian could
// not write are counted, `configured` lets the security engine follow the new trail, and
// the storage key and lock wait reach the next storage.
#include "stage4/stage4_services.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include "core/action_engine.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "stage4/alarm_engine.h"
#include "stage4/audit_trail_engine.h"
#include "stage4/export_manager.h"
#include "stage4/historian_engine.h"
#include "stage4/integration_manager.h"
#include "stage4/remote_alarm_mirror.h"
#include "stage4/stage4_storage.h"
#include "stage5/security_engine.h"
#include "tests/stage4/data_root.h"
#include "tests/support/http_test_server.h"

namespace orva {
namespace {

void flush_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

class Stage4ServicesTest : public ::testing::Test {
protected:
    Stage4ServicesTest() : project(&tags) {
        tags.add("T", "", "REAL", "SIM", 0);
        project.name = "Planta";
        project.current_file = root.file("proj/plant.ruzi");
        project.alarms = Json::array({Json{{"alarm_id", "ALM_A"}, {"tag", "T"}, {"condition", "BIT_ON"}}});
        project.historian_tags = Json{{"T", Json{{"enabled", true}}}};
        project.audit_settings = Json{{"enabled", true}, {"log_all_actions", true}};
    }
    void expect_published(const Stage4Services& host) {
        EXPECT_EQ(tags.alarm_source(), static_cast<AlarmSource*>(host.alarm_engine));
        EXPECT_EQ(tags.alarm_engine(), static_cast<AlarmEngineInterface*>(host.alarm_engine));
        EXPECT_EQ(tags.historian_engine(), static_cast<HistorianEngineInterface*>(host.historian_engine));
        EXPECT_EQ(tags.historian_reader(), static_cast<HistorianReader*>(host.storage));
        EXPECT_EQ(tags.audit_source(), static_cast<AuditSource*>(host.audit_engine));
        EXPECT_EQ(tags.export_source(), static_cast<ExportSource*>(host.export_manager));
        EXPECT_EQ(tags.integration_source(), static_cast<IntegrationSource*>(host.integration_manager));
    }
    test::DataRoot root;
    TagStore tags;
    HmiProject project;
};

TEST_F(Stage4ServicesTest, StartConfiguresFirstAndPublishesTheSevenReferences) {
    Stage4Services host(tags, project);
    EXPECT_EQ(host.alarm_engine, nullptr);
    host.start();
    ASSERT_NE(host.alarm_engine, nullptr);
    EXPECT_TRUE(host.running);
    EXPECT_TRUE(host.integration_manager->running());
    EXPECT_TRUE(host.export_manager->running());
    expect_published(host);
    EXPECT_EQ(host.storage->path(), storage_path_for_project(project.current_file, "Planta"));
}

TEST_F(Stage4ServicesTest, ReconfigureWhileRunningGivesNewEnginesAndStatesByPersist) {
    for (bool persist : {true, false}) {
        SCOPED_TRACE(persist);
        tags.set("T", 0);
        Stage4Services host(tags, project, persist);
        host.start();
        tags.set("T", 1);
        host.alarm_engine->evaluate_all();
        ASSERT_EQ(host.alarm_engine->active_count(), 1);
        tags.set("T", 0);
        host.alarm_engine->evaluate_all();
        const QPointer<AlarmEngine> old_alarm = host.alarm_engine;
        const QPointer<Stage4Storage> old_storage = host.storage;
        host.configure();
        EXPECT_TRUE(host.running);
        EXPECT_NE(host.alarm_engine, old_alarm.data());
        EXPECT_NE(host.storage, old_storage.data());
        expect_published(host);
        // Returned but unacknowledged comes back from the database only with persist on.
        EXPECT_EQ(host.alarm_engine->active_count(), persist ? 1 : 0);
        flush_deletes();
        EXPECT_TRUE(old_alarm.isNull());
        EXPECT_TRUE(old_storage.isNull());
        host.close();
        // Each round starts from an empty database.
        std::remove(storage_path_for_project(project.current_file, "Planta").c_str());
    }
}

// Persist off (the simulator): the file is open and read, but alarms, samples and audit
// events stay in memory.
TEST_F(Stage4ServicesTest, PersistOffWritesNoAlarmSampleOrAuditRows) {
    Stage4Services host(tags, project, false);
    host.start();
    tags.set("T", 1);
    host.alarm_engine->evaluate_all();
    EXPECT_EQ(host.alarm_engine->active_count(), 1);
    host.historian_engine->tick();
    AuditAction action;
    action.action_type = "LOGIN";
    host.audit_engine->record_action(action);
    host.stop();
    EXPECT_FALSE(host.historian_engine->recent_samples("T").empty());
    EXPECT_EQ(tags.historian_reader(), static_cast<HistorianReader*>(host.storage));
    EXPECT_TRUE(host.storage->query_alarm_history(AlarmHistoryQuery{}).empty());
    EXPECT_TRUE(host.storage->alarm_states().empty());
    EXPECT_EQ(host.storage->audit_count(), 0);
    const auto samples = host.storage->query_samples({"T"}, std::nullopt, std::nullopt, 10);
    EXPECT_TRUE(samples.count("T") == 0 || samples.at("T").empty());
}

TEST_F(Stage4ServicesTest, CloseLeavesAForeignAlarmSourceAndTwiceDoesNothingMore) {
    Stage4Services host(tags, project);
    host.start();
    RemoteAlarmMirror mirror;
    tags.set_alarm_source(&mirror);
    host.close();
    EXPECT_FALSE(host.running);
    EXPECT_EQ(host.storage, nullptr);
    EXPECT_EQ(tags.alarm_source(), static_cast<AlarmSource*>(&mirror));
    EXPECT_EQ(tags.alarm_engine(), nullptr);
    EXPECT_EQ(tags.historian_reader(), nullptr);
    EXPECT_EQ(tags.audit_source(), nullptr);
    EXPECT_EQ(tags.export_source(), nullptr);
    EXPECT_EQ(tags.integration_source(), nullptr);
    EXPECT_NE(host.alarm_engine, nullptr);  // the fields keep their objects
    host.close();
    EXPECT_EQ(tags.alarm_source(), static_cast<AlarmSource*>(&mirror));
}

TEST_F(Stage4ServicesTest, FailingConfigureRaisesAndLeavesNothingPublished) {
    Stage4Services host(tags, project);
    host.start();
    const QPointer<AlarmEngine> old_alarm = host.alarm_engine;
    // A historian record the normaliser refuses, met after the new storage and alarm engine.
    project.historian_tags = Json{{"T", Json{{"enabled", true}, {"deadband", "abc"}}}};
    const QPointer<Stage4Storage> old_storage = host.storage;
    EXPECT_ANY_THROW(host.configure());
    EXPECT_FALSE(host.running);
    EXPECT_EQ(host.alarm_engine, nullptr);
    EXPECT_EQ(tags.alarm_source(), nullptr);
    EXPECT_EQ(tags.historian_reader(), nullptr);
    EXPECT_EQ(tags.integration_source(), nullptr);
    flush_deletes();
    EXPECT_TRUE(old_alarm.isNull());
    EXPECT_TRUE(old_storage.isNull());
    // The next good configure builds everything again.
    project.historian_tags = Json{{"T", Json{{"enabled", true}}}};
    host.configure();
    expect_published(host);
}

// Samples the old historian could not write when it was retired, or when the host closed,
// are counted (and logged), never silently gone.
TEST_F(Stage4ServicesTest, SamplesTheRetiredHistorianCouldNotWriteAreCounted) {
    project.historian_tags = Json{{"T", Json{{"enabled", true}, {"mode", "ON_CHANGE"}}}};
    for (bool by_close : {false, true}) {
        SCOPED_TRACE(by_close);
        Stage4Services host(tags, project);
        host.start();
        // The old connection may not grow the file any more.
        host.storage->db().query("PRAGMA max_page_count = 1");
        for (int i = 1; i <= 80; ++i) tags.set("T", 1000.5 + i);
        ASSERT_EQ(host.historian_engine->buffered(), 80u);
        if (by_close)
            host.close();
        else
            host.configure();
        EXPECT_EQ(host.lost_samples, 80u);
        host.close();
        EXPECT_EQ(host.lost_samples, 80u);
        std::remove(storage_path_for_project(project.current_file, "Planta").c_str());
    }
}

TEST_F(Stage4ServicesTest, ConfiguredSignalLetsAnAuditUserFollowTheNewTrail) {
    Stage4Services host(tags, project);
    AuditSource* followed = nullptr;
    QObject::connect(&host, &Stage4Services::configured, [&] { followed = host.audit_engine; });
    host.configure();
    EXPECT_EQ(followed, static_cast<AuditSource*>(host.audit_engine));
    // The security engine, re-pointed on the signal, records into the trail of each configuration.
    SecurityEngine security(&project, host.audit_engine, false);
    QObject::connect(&host, &Stage4Services::configured, &security,
                     [&] { security.set_audit_source(host.audit_engine); });
    host.configure();
    EXPECT_EQ(followed, static_cast<AuditSource*>(host.audit_engine));
    AuditAction action;
    action.action_type = "LOGIN";
    EXPECT_TRUE(followed->record_action(action));
    security.deny("SCREEN_VIEW", "Popup Motor");
    EXPECT_EQ(host.audit_engine->query(10, nullptr).size(), 2u);
    EXPECT_EQ(host.audit_engine->query(10, Json{{"action_type", "ACCESS_DENIED"}}).size(), 1u);
}

// The action engine reaches the published engines through the tag table: ACK_ALARM,
// EXPORT_PROFILE and PUSH_CONNECTOR on the real alarm engine, export and integration managers.
TEST_F(Stage4ServicesTest, ActionsReachThePublishedEngines) {
    test::HttpTestServer server;
    project.export_profiles = Json::array({Json{{"profile_id", "P1"}, {"name", "Log"}, {"source", "CURRENT_TAGS"},
                                                {"format", "CSV"}, {"trigger", "ACTION"},
                                                {"destination", "PROJECT_EXPORTS"}, {"filename", "log"},
                                                {"write_mode", "SNAPSHOT_REPLACE"}}});
    project.data_connectors = Json::array({Json{{"connector_id", "CONN_HTTP"}, {"name", "Planta"}, {"kind", "HTTP"},
                                                {"url", server.url("/in")}, {"trigger", "ACTION"},
                                                {"source", "CURRENT_TAGS"}}});
    Stage4Services host(tags, project);
    ActionEngine engine(tags);
    host.set_action_engine(&engine);
    host.start();
    tags.set("T", 1);
    host.alarm_engine->evaluate_all();
    ASSERT_EQ(host.alarm_engine->active_count(), 1);
    EXPECT_TRUE(engine.execute(Json{{"type", "ACK_ALARM"}, {"alarm_id", "ALM_A"}}));
    EXPECT_EQ(host.alarm_engine->snapshot().at(0)["state"], "ACTIVE_ACK");
    EXPECT_TRUE(engine.execute(Json{{"type", "EXPORT_PROFILE"}, {"profile_id", "P1"}}));
    EXPECT_TRUE(engine.execute(Json{{"type", "PUSH_CONNECTOR"}, {"connector_id", "CONN_HTTP"}}));
    ASSERT_EQ(server.request_count(), 1u);
    const Json body = parse_json(server.requests()[0].body.toStdString());
    EXPECT_EQ(body["type"], "ORVA_HMI_DATA");
    EXPECT_EQ(body["reason"], "ACTION");
    EXPECT_EQ(host.integration_manager->states().at("CONN_HTTP").at("state"), "OK");
    // Both deliveries are in the audit trail of this configuration.
    const auto actions = host.audit_engine->query(50, nullptr);
    bool connector_send = false;
    for (const Json& e : actions) connector_send |= e["action_type"] == "DATA_CONNECTOR_SEND";
    EXPECT_TRUE(connector_send);
    host.close();
}

TEST_F(Stage4ServicesTest, StorageKeyAndLockWaitApplyToTheNextConfigure) {
    Stage4Services host(tags, project);
    host.configure();
    EXPECT_EQ(host.storage->path(), storage_path_for_project(project.current_file, "Planta"));
    host.set_storage_key(root.file("pkg/plant.orvarun"));
    host.storage_busy_timeout_ms = 1500;
    host.configure();
    EXPECT_EQ(host.storage->path(), storage_path_for_project(root.file("pkg/plant.orvarun"), "Planta"));
    EXPECT_EQ(host.storage->db().busy_timeout(), 1500);
    host.close();
    flush_deletes();
}

}  // namespace
}  // namespace orva
