// Faults of the data-services database under the alarm engine:
// - kill -9: a child process (this binary, running the disabled driver case) toggles 100
//   alarms (by signal and by timer passes) and prints the id of every committed event;
//   after 10 kills at random moments every printed id is stored, the file passes integrity_check, and each alarm_state row
//   holds the flags and count its alarm's last event left (one transaction per pass);
// - a second connection holding the write lock past the busy wait: passes log once, keep
//   evaluating, and the queued rows are written once the lock is released;
// - the storage closed under a running engine: no exception leaves a pass; the retry
//   queue is bounded and counts what it drops;
// - a damaged header: construction raises StorageError naming the file, the file stays as
//   it was, and an engine without storage still evaluates.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <cstdlib>
#include <iostream>
#include <random>
#include <set>

#include "core/base/log.h"
#include "core/tag_store.h"
#include "stage4/alarm_engine.h"
#include "stage4/model/alarm_model.h"
#include "stage4/stage4_storage.h"
#include "tests/stage4/data_root.h"

namespace orva {
namespace {

constexpr const char* DB_ENV = "ORVA_TEST_ALARM_KILL_DB";
constexpr int ALARMS = 100;

Json toggling_alarms() {
    Json rows = Json::array();
    for (int i = 0; i < ALARMS; ++i)
        rows.push_back(Json{{"alarm_id", "K" + std::to_string(i)}, {"tag", "B" + std::to_string(i)},
                            {"condition", "BIT_ON"}, {"ack_required", i % 2 == 0}});
    return rows;
}

// The driver run by the child; does nothing without the database in its environment.
TEST(Stage4StorageFaultsChild, DISABLED_ToggleAlarms) {
    const char* path = std::getenv(DB_ENV);
    if (!path) return;
    Stage4Storage storage(path);
    TagStore tags;
    for (int i = 0; i < ALARMS; ++i) tags.add("B" + std::to_string(i), "", "BOOL", "SIM", 0);
    AlarmEngine engine(tags, &storage);
    engine.load_definitions(toggling_alarms());
    engine.start();
    std::int64_t printed = storage.db().scalar("SELECT COALESCE(MAX(id), 0) FROM alarm_events").get<std::int64_t>();
    std::mt19937 random(std::random_device{}());
    for (;;) {
        for (int k = 0; k < 10; ++k) {
            const std::string tag = "B" + std::to_string(random() % ALARMS);
            const int next = tags.get(tag) == 0 ? 1 : 0;
            if (k % 2) tags.set(tag, next);  // a signal pass
            else tags.meta(tag)["value"] = next;  // seen by the timer pass
        }
        if (random() % 4 == 0) engine.ack_all("op");
        engine.evaluate_all();  // returns with its events committed
        for (const Json& row : storage.db().query("SELECT id FROM alarm_events WHERE id > ? ORDER BY id", {printed})) {
            printed = row["id"].get<std::int64_t>();
            std::cout << "EVENT " << printed << "\n";
        }
        std::cout << std::flush;
    }
}

class Stage4StorageFaults : public ::testing::Test {
protected:
    void SetUp() override {
        path = root.file("faults.sqlite3");
        storage = std::make_unique<Stage4Storage>(path);
        for (int i = 0; i < 5; ++i) tags.add("B" + std::to_string(i), "", "BOOL", "SIM", 0);
        log_path = root.file("alarms.log");
        named_logger("stage4.alarms").set_sink(std::make_shared<RotatingFileSink>(log_path));
    }
    void TearDown() override { named_logger("stage4.alarms").set_sink(nullptr); }
    int log_lines_with(const std::string& text) {
        QFile file(QString::fromStdString(log_path));
        if (!file.open(QIODevice::ReadOnly)) return 0;
        int count = 0;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (line.contains(text.c_str())) ++count;
        return count;
    }
    std::int64_t stored_events() { return storage->db().scalar("SELECT COUNT(*) FROM alarm_events").get<std::int64_t>(); }

    test::DataRoot root;
    std::string path;
    std::string log_path;
    std::unique_ptr<Stage4Storage> storage;
    TagStore tags;
};

TEST_F(Stage4StorageFaults, KilledWriterLosesNoCommittedEventAndStatesMatchTheirLastEvents) {
    test::DataRoot root;
    const std::string path = root.file("kill.sqlite3");
    { Stage4Storage create(path); }
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_ms(150, 600);

    std::set<std::int64_t> printed;
    for (int run = 1; run <= 10; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(DB_ENV, QString::fromStdString(path));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_also_run_disabled_tests", "--gtest_filter=Stage4StorageFaultsChild.DISABLED_ToggleAlarms"});
        ASSERT_TRUE(child.waitForStarted(5000));
        QThread::msleep(static_cast<unsigned long>(delay_ms(random)));
        child.kill();  // SIGKILL
        ASSERT_TRUE(child.waitForFinished(5000));
        const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
        for (const QByteArray& line : lines)
            if (line.startsWith("EVENT ")) printed.insert(line.mid(6).toLongLong());
    }
    ASSERT_FALSE(printed.empty());

    Stage4Storage storage(path);
    EXPECT_EQ(storage.db().scalar("PRAGMA integrity_check"), "ok");
    std::set<std::int64_t> stored;
    for (const Json& row : storage.db().query("SELECT id FROM alarm_events")) stored.insert(row["id"].get<std::int64_t>());
    for (std::int64_t id : printed) EXPECT_TRUE(stored.count(id)) << "lost event " << id;
    RecordProperty("events", static_cast<int>(stored.size()));

    int checked = 0;
    for (const auto& [id, state] : storage.alarm_states()) {
        const auto last = storage.db().query_one(
            "SELECT event_type, occurrence_count FROM alarm_events WHERE alarm_id = ? ORDER BY id DESC LIMIT 1",
            {id});
        if (!last) continue;
        SCOPED_TRACE(id);
        // The flags the last event leaves (condition_active also moves without events).
        const std::string type = (*last)["event_type"];
        const bool needs_ack = std::stoi(id.substr(1)) % 2 == 0;
        struct Flags {
            int active, returned, acked;  // -1: any
        };
        const Flags expected = type == "ACTIVE" ? Flags{1, 0, needs_ack ? 0 : 1}
                               : type == "RETURN" ? Flags{1, 1, 0}
                               : type == "ACK"    ? Flags{1, 0, 1}
                                                  : Flags{0, 0, -1};
        EXPECT_EQ(state["active"], expected.active) << type << " " << state.dump();
        EXPECT_EQ(state["returned"], expected.returned) << type << " " << state.dump();
        if (expected.acked >= 0) {
            EXPECT_EQ(state["acked"], expected.acked) << type << " " << state.dump();
        }
        EXPECT_EQ(state["occurrence_count"], (*last)["occurrence_count"]);
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

TEST_F(Stage4StorageFaults, WriteLockHeldPastTheBusyWaitQueuesUntilReleased) {
    AlarmEngine engine(tags, storage.get());
    Json rows = Json::array();
    for (int i = 0; i < 5; ++i) rows.push_back(Json{{"alarm_id", "F" + std::to_string(i)}, {"tag", "B" + std::to_string(i)}});
    engine.load_definitions(rows);
    engine.start();
    storage->db().set_busy_timeout(100);  // the 8 s wait, shortened

    SqliteDb blocker(path);
    blocker.exec_script("BEGIN IMMEDIATE");
    for (int i = 0; i < 5; ++i) {
        tags.set("B" + std::to_string(i), 1);  // each a pass that cannot write
        EXPECT_NO_THROW(engine.evaluate_all());
    }
    EXPECT_EQ(engine.active_count(), 5);  // still evaluating
    EXPECT_EQ(engine.queued_events(), 5u);
    EXPECT_EQ(log_lines_with("No se pudieron guardar las alarmas"), 1);  // once per burst
    EXPECT_THROW(engine.ack("F0", "op"), StorageError);                  // acknowledgements raise

    blocker.exec_script("ROLLBACK");
    engine.evaluate_all();
    EXPECT_EQ(engine.queued_events(), 0u);
    EXPECT_EQ(stored_events(), 6);  // five ACTIVE and the ACK
    EXPECT_EQ((*storage->get_alarm_state("F0"))["acked"], 1);
    EXPECT_EQ(log_lines_with("Alarmas guardadas de nuevo"), 1);
    EXPECT_EQ(storage->db().busy_timeout(), 100);  // retries restore the wait
    EXPECT_EQ(storage->db().scalar("PRAGMA busy_timeout"), 100);
}

TEST_F(Stage4StorageFaults, StorageClosedUnderARunningEngine) {
    AlarmEngine engine(tags, storage.get());
    engine.load_definitions(Json::array({Json{{"alarm_id", "F0"}, {"tag", "B0"}, {"ack_required", false}}}));
    engine.start();
    storage->close();
    tags.set("B0", 1);
    tags.set("B0", 0);
    EXPECT_NO_THROW(engine.evaluate_all());
    EXPECT_EQ(engine.queued_events(), 3u);  // ACTIVE, RETURN, NORMAL kept for later
    EXPECT_EQ(alarm_state_name(engine.state("F0")), "NORMAL");
}

TEST_F(Stage4StorageFaults, QueuedEventsAreBoundedAndDropsCounted) {
    AlarmEngine engine(tags, storage.get());
    engine.load_definitions(Json::array({Json{{"alarm_id", "F0"}, {"tag", "B0"}, {"ack_required", false}}}));
    engine.start();
    storage->close();
    const int cycles = static_cast<int>(AlarmEngine::MAX_QUEUED_EVENTS / 3) + 400;  // ACTIVE, RETURN, NORMAL each
    for (int i = 0; i < cycles; ++i) {
        tags.set("B0", 1);
        tags.set("B0", 0);
    }
    EXPECT_EQ(engine.queued_events(), AlarmEngine::MAX_QUEUED_EVENTS);
    EXPECT_EQ(engine.dropped_events(), 3u * cycles - AlarmEngine::MAX_QUEUED_EVENTS);
    EXPECT_EQ(engine.queued_states(), 1u);
    EXPECT_EQ(log_lines_with("No se pudieron guardar las alarmas"), 1);
}

TEST_F(Stage4StorageFaults, DamagedHeaderRaisesAndAnEngineWithoutStorageStillEvaluates) {
    test::DataRoot root;
    const std::string path = root.file("header.sqlite3");
    { Stage4Storage(path).record_alarm_event(Json{{"alarm_id", "A"}}); }
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.write(QByteArray(100, '\0'));
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    std::unique_ptr<Stage4Storage> storage;
    try {
        storage = std::make_unique<Stage4Storage>(path);
        ADD_FAILURE() << "a damaged file opened";
    } catch (const StorageError& error) {
        EXPECT_NE(std::string(error.what()).find(path), std::string::npos);
    }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);

    TagStore tags;
    tags.add("B", "", "BOOL", "SIM", 0);
    AlarmEngine engine(tags, storage.get());
    engine.load_definitions(Json::array({Json{{"alarm_id", "A"}, {"tag", "B"}}}));
    engine.start();
    tags.set("B", 1);
    EXPECT_EQ(engine.active_count(), 1);
}

}  // namespace
}  // namespace orva
