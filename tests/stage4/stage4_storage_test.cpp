// The data-services database: file names (golden digests, case, links, safe names),
// schema and the migration of a file written before the added columns, sample storage and
// queries (limits, windows, every bound shape against recorded answers), the retention rule, alarm events and states, both history
// query filter tables (LIKE wildcards bound, ASCII-only folding), the outbox, the unique
// event uuid, two connections on one file, the change counter, and a damaged file.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>

#include "core/base/clock.h"
#include "core/base/digest.h"
#include "core/base/strings.h"
#include "runtime/model/data_folders.h"
#include "stage4/stage4_storage.h"
#include "core/base/number_text.h"
#include "tests/stage4/data_root.h"
#include "tests/support/json_helpers.h"

namespace orva {
namespace {

using namespace std::chrono_literals;

// With no project path the digest is taken from the name, while the readable stem keeps its own
// case and spacing rules. The two parts are worked out separately: " PROYECTO " gives the stem
// "_PROYECTO_" but shares the digest 99fc0fc69ac6 with "Proyecto".
TEST(StoragePath, NamesAndDigests) {
    test::DataRoot root;
    struct Case {
        const char* label;
        std::optional<std::string> path;
        std::string name;
        std::string file;
    };
    // The expected names are fixed literals because they decide which database a project reopens.
    // A change in trimming, lower-casing or digest length would send an existing project to a new,
    // empty file.
    const Case cases[] = {
        {"unsaved accented name", std::nullopt, "Línea 3/A", "Línea_3_A_bdb64792ee5f.sqlite3"},
        {"default name", std::nullopt, "Proyecto", "Proyecto_99fc0fc69ac6.sqlite3"},
        {"empty name is Proyecto", std::nullopt, "", "Proyecto_99fc0fc69ac6.sqlite3"},
        {"digest text trimmed, lower", std::nullopt, " PROYECTO ", "_PROYECTO__99fc0fc69ac6.sqlite3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = storage_path_for_project(c.path, c.name);
        EXPECT_EQ(QFileInfo(qs(path)).fileName().toStdString(), c.file);
        // The file lies directly in data_dir(), with no folder per project.
        EXPECT_EQ(QFileInfo(qs(path)).absolutePath().toStdString(), data_dir());
    }
    // When a path is given, the digest text is the whole path in lower case, folders included, and
    // the project name "P" plays no part in it.
    EXPECT_EQ(storage_digest_text(std::string("/tmp/X/Planta.ruzi"), "P"), "/tmp/x/planta.ruzi");
}

// Letters, digits, "-" and "_" stay; each other character becomes one underscore and runs are not
// merged, so "../etc" turns its three leading characters into "___".
TEST(StoragePath, SafeNameKeepsLettersOfAnyScriptAndCutsAtFiftyCodePoints) {
    EXPECT_EQ(storage_safe_name("Línea 3/A"), "Línea_3_A");
    EXPECT_EQ(storage_safe_name("Ñandú-1_x.y:z\\w"), "Ñandú-1_x_y_z_w");
    EXPECT_EQ(storage_safe_name("Завод 日本"), "Завод_日本");
    EXPECT_EQ(storage_safe_name("../etc"), "___etc");
    const std::string sixty_ascii(60, 'a');
    EXPECT_EQ(storage_safe_name(sixty_ascii), std::string(50, 'a'));
    // "é" takes two bytes in UTF-8, so sixty of them are 120 bytes. The cut must leave fifty
    // letters (100 bytes); counting bytes would leave 25 letters, or half a letter at an odd
    // limit.
    std::string sixty_accented;
    for (int i = 0; i < 60; ++i) sixty_accented += "é";
    std::string fifty_accented;
    for (int i = 0; i < 50; ++i) fifty_accented += "é";
    EXPECT_EQ(storage_safe_name(sixty_accented), fifty_accented);
}

// The digest must follow the project file itself and not the spelling used to reach it, or one
// project would end up with two histories.
TEST(StoragePath, SamePathInOtherCaseOrThroughALinkGivesTheSameFile) {
    test::DataRoot root;
    const std::string project = root.file("Planta.ruzi");
    // The target has to exist on disk before the link can be resolved to it. The temporary stream
    // closes at the end of this statement, so the file is complete for the next lines.
    std::ofstream(project) << "{}";
    const std::string link = root.file("enlace.ruzi");
    ASSERT_TRUE(QFile::link(qs(project), qs(link)));
    const std::string direct = storage_path_for_project(project, "Planta");
    EXPECT_EQ(storage_path_for_project(link, "Planta"), direct);
    // Unsaved projects are keyed by name; a missing path by its absolute text, lower case.
    EXPECT_EQ(storage_path_for_project(std::nullopt, "Planta"), storage_path_for_project(std::nullopt, "Planta"));
    // Neither file nor folder exists here, so there is nothing to resolve. The stem "Otro" is the
    // same in both calls, which leaves the digest of the lower-cased path as the part that could
    // differ.
    EXPECT_EQ(storage_path_for_project(root.file("NUEVO/Otro.ruzi"), "Otro"),
              storage_path_for_project(root.file("nuevo/otro.ruzi"), "Otro"));
    // The 8 is the length of ".sqlite3": the suffix goes between the digest and the extension, so
    // a sibling file keeps the project's full stem.
    EXPECT_EQ(storage_sibling_path(direct, "_security"),
              direct.substr(0, direct.size() - 8) + "_security.sqlite3");
}

// Each test gets a fresh fixture with its own open database. The path is kept so that a test can
// open a second connection on the same file.
class StorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = storage_path_for_project(std::nullopt, "Prueba");
        storage = std::make_unique<Stage4Storage>(path);
    }
    // Members are destroyed in reverse order, so the storage closes its file before the data root
    // goes away. Keep root declared first.
    test::DataRoot root;
    std::string path;
    std::unique_ptr<Stage4Storage> storage;
};

std::vector<std::string> column_names(SqliteDb& db, const std::string& table) {
    std::vector<std::string> names;
    for (const Json& row : db.query("PRAGMA table_info(" + table + ")")) names.push_back(row["name"]);
    return names;
}

// The journal mode is stored in the file, but synchronous, busy_timeout and foreign_keys belong to
// a connection and must be set on each opening. These checks therefore have to run on the
// storage's own connection.
TEST_F(StorageTest, PragmasAndSchema) {
    SqliteDb& db = storage->db();
    EXPECT_EQ(db.scalar("PRAGMA journal_mode"), "wal");
    // 1 is NORMAL. In WAL mode this keeps the file consistent after a power cut, though the last
    // commits may be lost; a killed process loses none of them.
    EXPECT_EQ(db.scalar("PRAGMA synchronous"), 1);
    EXPECT_EQ(db.scalar("PRAGMA busy_timeout"), 8000);
    // SQLite leaves foreign key enforcement off unless a connection turns it on.
    EXPECT_EQ(db.scalar("PRAGMA foreign_keys"), 1);
    // The order counts as well as the names. The five columns from last_active on are those an
    // older file gains, and ALTER TABLE can add columns just at the end, so new and migrated
    // tables agree.
    EXPECT_EQ(column_names(db, "alarm_state"),
              (std::vector<std::string>{"alarm_id", "active", "condition_active", "returned", "acked", "first_active",
                                        "last_change", "last_value", "last_quality", "last_active", "last_return",
                                        "last_ack", "last_normal", "occurrence_count"}));
    EXPECT_EQ(column_names(db, "audit_events").back(), "event_hash");
    for (const char* index : {"idx_hist_tag_ts", "idx_alarm_ts", "idx_alarm_alarm", "idx_audit_ts", "idx_audit_tag",
                              "idx_audit_event_uuid", "idx_audit_user_action", "idx_outbox_connector"})
        EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = ?", {index}), 1)
            << index;
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'stage4_meta'"), 1);
}

// A row becomes an object keyed by column name, so two columns with one name share a key: it keeps
// the place of the first and the value of the last.
TEST_F(StorageTest, QueryRecordsKeepColumnOrderAndARepeatedNameTakesItsLastValue) {
    SqliteDb& db = storage->db();
    // The first row reads a=1, b='x', a=2.5 and becomes {a: 2.5, b: "x", c: null}. In the second,
    // the blob X'4142' comes back as the text "AB", and the column names are taken from the first
    // SELECT.
    const auto rows = db.query("SELECT 1 AS a, 'x' AS b, 2.5 AS a, NULL AS c UNION ALL SELECT 4, X'4142', 5, 6");
    ASSERT_EQ(rows.size(), 2u);
    // Comparing the written text makes the order of the keys part of the check.
    EXPECT_EQ(write_json(rows[0]), write_json(Json{{"a", 2.5}, {"b", "x"}, {"c", nullptr}}));
    EXPECT_EQ(write_json(rows[1]), write_json(Json{{"a", 5}, {"b", "AB"}, {"c", 6}}));
    EXPECT_EQ(test::keys_of(db.query("SELECT 7 AS z, 8 AS y")[0]), (std::vector<std::string>{"z", "y"}));
}

// Both rows are deleted, which empties the table. A plain SQLite rowid would then start again at
// 1, and a late delete or error mark for an old batch could hit a new one. AUTOINCREMENT remembers
// the highest id given out.
TEST_F(StorageTest, IdsAreNeverReusedAfterDeletion) {
    const auto first = storage->enqueue_connector_payload("C1", Json::array({1}));
    const auto second = storage->enqueue_connector_payload("C1", Json::array({2}));
    storage->delete_connector_outbox(*second);
    storage->delete_connector_outbox(*first);
    EXPECT_GT(*storage->enqueue_connector_payload("C1", Json::array({3})), *second);
}

TEST(StorageMigration, AFileWrittenBeforeTheAddedColumnsGainsThem) {
    test::DataRoot root;
    const std::string path = root.file("old.sqlite3");
    {
        // The inner scope closes this raw connection before the storage opens the file and alters
        // its tables.
        SqliteDb old(path);
        // One row per table is inserted so that the defaults of the added columns can be seen on
        // existing data and not just on new rows.
        old.exec_script(R"sql(
            CREATE TABLE alarm_events (id INTEGER PRIMARY KEY AUTOINCREMENT, alarm_id TEXT NOT NULL,
                event_type TEXT NOT NULL, ts_epoch REAL NOT NULL, ts_iso TEXT NOT NULL, name TEXT NOT NULL,
                tag TEXT NOT NULL, priority TEXT NOT NULL, message TEXT NOT NULL, value_text TEXT,
                value_real REAL, quality TEXT, user_name TEXT DEFAULT '');
            CREATE TABLE alarm_state (alarm_id TEXT PRIMARY KEY, active INTEGER NOT NULL DEFAULT 0,
                condition_active INTEGER NOT NULL DEFAULT 0, returned INTEGER NOT NULL DEFAULT 0,
                acked INTEGER NOT NULL DEFAULT 0, first_active TEXT DEFAULT '', last_change TEXT DEFAULT '',
                last_value TEXT DEFAULT '', last_quality TEXT DEFAULT '');
            CREATE TABLE audit_events (id INTEGER PRIMARY KEY AUTOINCREMENT, ts_epoch REAL NOT NULL,
                ts_iso TEXT NOT NULL, user_name TEXT NOT NULL DEFAULT '', action_type TEXT NOT NULL DEFAULT '',
                description TEXT NOT NULL DEFAULT '', object_name TEXT NOT NULL DEFAULT '',
                screen TEXT NOT NULL DEFAULT '', tag TEXT NOT NULL DEFAULT '', old_value TEXT, new_value TEXT,
                success INTEGER NOT NULL DEFAULT 1, details_json TEXT NOT NULL DEFAULT '{}');
            INSERT INTO alarm_events(alarm_id, event_type, ts_epoch, ts_iso, name, tag, priority, message)
                VALUES ('ALM_1', 'ACTIVE', 1.0, 't', 'n', 'T', 'HIGH', 'm');
            INSERT INTO alarm_state(alarm_id, active) VALUES ('ALM_1', 1);
            INSERT INTO audit_events(ts_epoch, ts_iso, action_type) VALUES (1.0, 't', 'LOGIN');
        )sql");
    }
    // SQLite raises an error when a column is added twice, so the migration has to look at the
    // present columns first. The second pass would fail in the constructor if it did not.
    for (int opening = 0; opening < 2; ++opening) {  // the second opening changes nothing
        SCOPED_TRACE(opening);
        Stage4Storage storage(path);
        const Json event = storage.query_alarm_history({}).at(0);
        for (const char* column : {"group_name", "area", "info", "state"}) EXPECT_EQ(event[column], "") << column;
        EXPECT_EQ(event["occurrence_count"], 0);
        const Json state = *storage.get_alarm_state("ALM_1");
        for (const char* column : {"last_active", "last_return", "last_ack", "last_normal"})
            EXPECT_EQ(state[column], "") << column;
        EXPECT_EQ(state["occurrence_count"], 0);
        const Json audit = storage.query_audit_history({}).at(0);
        // Old audit rows must receive these values from the column defaults; with empty text the
        // source and category filters would miss them.
        EXPECT_EQ(audit["source"], "RUNTIME");
        EXPECT_EQ(audit["category"], "OPERATOR");
        // Migrated rows share the empty uuid, so the unique index on event_uuid has to leave empty
        // values out.
        EXPECT_EQ(audit["event_uuid"], "");
        EXPECT_EQ(audit["event_hash"], "");
        // Both old tables have 13 columns: alarm_events gains five to reach 18 and audit_events
        // gains six to reach 19.
        EXPECT_EQ(column_names(storage.db(), "alarm_events").size(), 18u);
        EXPECT_EQ(column_names(storage.db(), "audit_events").size(), 19u);
    }
}

// Builds a row whose texts follow from its numbers: epoch 100.0 gives the time text "iso100.0" and
// value 1 gives the value text "1.0".
SampleRow sample(const std::string& tag, double epoch, double value) {
    return SampleRow{tag, epoch, "iso" + py_repr(epoch), py_repr(value), value,
                     "GOOD", "ORVA"};
}

// Tag A has ten samples at 100.0 to 109.0, whose value is the offset from 100. Tag B has one
// sample without any value.
TEST_F(StorageTest, SamplesRecentAndWindowed) {
    std::vector<SampleRow> rows;
    for (int i = 0; i < 10; ++i) rows.push_back(sample("A", 100.0 + i, i));
    rows.push_back(SampleRow{"B", 105.0, "t", std::nullopt, std::nullopt, "BAD", ""});
    storage->insert_samples(rows);
    // An empty list is accepted and does nothing.
    storage->insert_samples({});

    // The limit picks from the newest end, but the result runs forward in time: 107, 108, 109.
    const auto recent = storage->recent_samples("A", 3);
    ASSERT_EQ(recent.size(), 3u);
    EXPECT_EQ(recent[0]["ts_epoch"], 107.0);  // the newest three, oldest first
    EXPECT_EQ(recent[2]["ts_epoch"], 109.0);
    EXPECT_EQ(test::keys_of(recent[0]),
              (std::vector<std::string>{"tag", "ts_epoch", "ts_iso", "value_text", "value_real", "quality"}));
    EXPECT_TRUE(storage->recent_samples("none").empty());
    EXPECT_TRUE(storage->recent_samples("A", 0).empty());
    EXPECT_TRUE(storage->recent_samples("A", -1).empty());  // SQLite would read -1 as "no limit"

    // The limit applies to each tag and not to the whole answer. Seven samples of A lie between
    // 102 and 108, of which the first four are returned, and B still gets its one.
    const auto window = storage->query_samples({"B", "A", "none"}, 102.0, 108.0, 4);
    ASSERT_EQ(window.size(), 3u);
    ASSERT_EQ(window.at("A").size(), 4u);
    EXPECT_EQ(window.at("A").front()["ts_epoch"], 102.0);  // counted from the window's start
    EXPECT_EQ(window.at("A").back()["ts_epoch"], 105.0);
    EXPECT_TRUE(window.at("B").front()["value_text"].is_null());
    EXPECT_TRUE(window.at("B").front()["value_real"].is_null());
    // A requested tag without samples still has an entry, so callers can use at() for every tag
    // they asked for.
    EXPECT_TRUE(window.at("none").empty());
    EXPECT_EQ(storage->query_samples({"A"}, std::nullopt, std::nullopt, 5000).at("A").size(), 10u);
    // The start is inclusive: the sample at exactly 109.0 is returned.
    EXPECT_EQ(storage->query_samples({"A"}, 109.0, std::nullopt, 5000).at("A").size(), 1u);
    // A negative limit gives an empty list for the tag, since SQLite would take a negative LIMIT
    // as no limit.
    EXPECT_TRUE(storage->query_samples({"A"}, std::nullopt, std::nullopt, -1).at("A").empty());
}

// Every bound shape (absent, NaN, infinite, inside, outside) and limit, both window ends:
// the same answers as recorded.
TEST_F(StorageTest, SampleWindowsOverEveryBoundShapeGiveTheRecordedAnswers) {
    std::vector<SampleRow> rows;
    // Times step through 100.0 to 112.0 out of order and repeat after 25 rows. Rows 1 and 26 both
    // belong to A and both fall at 103.5, so the order of equal times is part of the recorded
    // answer.
    for (int i = 0; i < 40; ++i) rows.push_back(sample(i % 3 ? "A" : "B", 100.0 + (i * 7) % 25 * 0.5, i));
    // These two rows fall at 104.0, which is also one of the bounds below. They bring null values,
    // negative zero and an empty quality into the recorded text.
    rows.push_back(SampleRow{"A", 104.0, "t", std::nullopt, std::nullopt, "BAD", ""});
    rows.push_back(SampleRow{"A", 104.0, "u", "x", -0.0, "", ""});
    storage->insert_samples(rows);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Every value serves as start and as end, so reversed and empty windows occur too. 0.0 and
    // 200.0 lie outside the data, while 104.0 and 106.5 fall exactly on samples. With five limits
    // and two window ends that makes 640 queries.
    const std::optional<double> bounds[] = {std::nullopt, nan, -inf, inf, 0.0, 104.0, 106.5, 200.0};
    std::string text;
    for (const auto& start : bounds)
        for (const auto& end : bounds)
            for (const int limit : {-1, 0, 1, 3, 5000})
                for (const SampleWindow window : {SampleWindow::Oldest, SampleWindow::Newest})
                    for (const auto& [tag, samples] : storage->query_samples({"B", "A", "none"}, start, end, limit, window)) {
                        // The tags are written in the order the result yields them, so that order
                        // enters the digest as well.
                        text += tag + ":";
                        for (const Json& s : samples) text += write_json(s) + ";";
                        text += "\n";
                    }
    // One digest covers all the answers, so a failure does not tell which query changed. Write out
    // the text before and after a change and compare the two to find it.
    EXPECT_EQ(sha256_hex(text), "b2ff83161551f85e8329d28f8f4730dfce38f6e1dc9f11353831ab62d3eaf5dc");
}

// The clock is fixed, so the ages below and the cut-off inside the cleanup are measured from the
// same instant.
TEST_F(StorageTest, RetentionRule) {
    auto manual = std::make_shared<ManualClock>(std::chrono::system_clock::time_point(1000000000s));
    ScopedClock scoped(manual);
    const double now = epoch_now();
    struct Case {
        const char* label;
        Json days;
        double kept_age_days;     // a sample this old stays
        double deleted_age_days;  // a sample this old goes
    };
    // Each pair lies a tenth of a day either side of the expected cut-off. For 2.7 the limit is 2
    // days, so the sample aged 2.1 must go; without the cut to a whole number it would stay and
    // the cleanup would return 0.
    const Case cases[] = {
        {"zero is 30", 0, 29.9, 30.1},        {"null is 30", nullptr, 29.9, 30.1},
        {"empty text is 30", "", 29.9, 30.1}, {"negative is 1", -5, 0.9, 1.1},
        {"real is cut", 2.7, 1.9, 2.1},       {"whole", 7, 6.9, 7.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The sample of another tag is 400 days old and must survive, because the cleanup deletes
        // for the named tag alone.
        storage->insert_samples({sample("R", now - c.kept_age_days * 86400, 1), sample("R", now - c.deleted_age_days * 86400, 2),
                                 sample("other", now - 400 * 86400.0, 3)});
        EXPECT_EQ(storage->cleanup_historian("R", c.days), 1);
        const auto left = storage->recent_samples("R", 10);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0]["value_real"], 1.0);
        // Removes the kept sample so that the next case starts without any for R. The rows of the
        // other tag are left to pile up.
        storage->db().execute("DELETE FROM historian_samples WHERE tag = 'R'");
    }
    // The comparison is strict: a sample aged exactly 30 days is not yet older than the limit.
    storage->insert_samples({sample("R", now - 30 * 86400.0, 1)});  // exactly at the cut-off: kept
    EXPECT_EQ(storage->cleanup_historian("R", 30), 0);
    // One row was added by each of the six cases, and no cleanup touched them.
    EXPECT_EQ(storage->recent_samples("other", 10).size(), 6u);
}

// The stored names differ from the input: "group" goes to group_name, and "value" is split into
// value_text and value_real for an event but goes to last_value for a state.
TEST_F(StorageTest, AlarmEventAndStateMapping) {
    const Json event = {{"alarm_id", "ALM_1"}, {"event_type", "ACTIVE"}, {"ts_epoch", 12.5},
                        {"ts_iso", "2024-01-01T00:00:12.500000+00:00"}, {"name", "Alta"}, {"tag", "T"},
                        {"priority", "HIGH"}, {"message", "Nivel alto"}, {"value", 81.0}, {"quality", "GOOD"},
                        {"user_name", ""}, {"group", "Tanques"}, {"area", "A1"}, {"info", "i"},
                        {"state", "ACTIVE_UNACK"}, {"occurrence_count", 3}};
    const std::int64_t id = storage->record_alarm_event(event);
    EXPECT_GT(id, 0);
    const Json row = storage->query_alarm_history({}).at(0);
    EXPECT_EQ(row["id"], id);
    // The text form keeps the kind of number: the real 81.0 is stored as "81.0", while the integer
    // 7 further down becomes "7".
    EXPECT_EQ(row["value_text"], "81.0");
    EXPECT_EQ(row["value_real"], 81.0);
    EXPECT_EQ(row["group_name"], "Tanques");
    EXPECT_EQ(row["occurrence_count"], 3);
    EXPECT_EQ(row["state"], "ACTIVE_UNACK");

    // Missing fields: empty texts, now as time, text value without a real form.
    auto manual = std::make_shared<ManualClock>(std::chrono::system_clock::time_point(5000s));
    ScopedClock scoped(manual);
    storage->record_alarm_event(Json{{"alarm_id", "ALM_2"}, {"value", "abc"}});
    // History comes newest first, and 5000.0 is later than the 12.5 of the first event, so the
    // sparse event is in front.
    const Json sparse = storage->query_alarm_history({}).front();
    EXPECT_EQ(sparse["ts_epoch"], 5000.0);
    EXPECT_EQ(sparse["value_text"], "abc");
    EXPECT_TRUE(sparse["value_real"].is_null());
    EXPECT_EQ(sparse["quality"], "");
    EXPECT_EQ(sparse["occurrence_count"], 0);

    // Flags and counts are taken loosely: true becomes 1, empty text becomes 0 and the text "4"
    // becomes 4.
    storage->upsert_alarm_state(Json{{"alarm_id", "ALM_1"}, {"active", true}, {"condition_active", 1},
                                     {"returned", false}, {"acked", ""}, {"first_active", "f"},
                                     {"last_active", "la"}, {"value", 7}, {"quality", "GOOD"},
                                     {"occurrence_count", "4"}});
    Json state = *storage->get_alarm_state("ALM_1");
    EXPECT_EQ(state["active"], 1);
    EXPECT_EQ(state["condition_active"], 1);
    EXPECT_EQ(state["acked"], 0);
    EXPECT_EQ(state["last_value"], "7");
    EXPECT_EQ(state["last_quality"], "GOOD");
    EXPECT_EQ(state["occurrence_count"], 4);
    // Fields left out fall back to their defaults instead of keeping the stored values, so a
    // caller has to pass the complete state on every write.
    storage->upsert_alarm_state(Json{{"alarm_id", "ALM_1"}, {"acked", true}});  // every column replaced
    state = *storage->get_alarm_state("ALM_1");
    EXPECT_EQ(state["active"], 0);
    EXPECT_EQ(state["acked"], 1);
    EXPECT_EQ(state["first_active"], "");
    // An unknown alarm gives an empty optional and not an error.
    EXPECT_FALSE(storage->get_alarm_state("ALM_X").has_value());
    EXPECT_EQ(storage->alarm_states().size(), 1u);
}

TEST_F(StorageTest, AlarmBatchIsOneTransaction) {
    const auto ids = storage->store_alarm_batch({Json{{"alarm_id", "A"}}, Json{{"alarm_id", "B"}}},
                                                {Json{{"alarm_id", "A"}, {"active", true}}});
    ASSERT_EQ(ids.size(), 2u);
    // The ids come back in the order of the events passed in, so a caller can match them by
    // position.
    EXPECT_EQ(ids[1], ids[0] + 1);
    // A failing state row takes the batch's events with it.
    storage->db().exec_script("CREATE TRIGGER refuse BEFORE INSERT ON alarm_state WHEN NEW.alarm_id = 'BAD' "
                              "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The trigger refuses the state row after event C has been prepared in the same call. The
    // error must reach the caller and the event must be rolled back, which leaves the count at 2.
    EXPECT_THROW(storage->store_alarm_batch({Json{{"alarm_id", "C"}}}, {Json{{"alarm_id", "BAD"}}}), StorageError);
    EXPECT_EQ(storage->db().scalar("SELECT COUNT(*) FROM alarm_events"), 2);
    // A batch without states is valid. That it succeeds here also shows that the failed batch left
    // no transaction open on the connection.
    EXPECT_EQ(storage->store_alarm_batch({Json{{"alarm_id", "D"}}}, {}).size(), 1u);
}

TEST_F(StorageTest, AlarmHistoryFilters) {
    // The rows differ in each filtered field, so every case below can tell them apart by alarm id.
    const Json rows[] = {
        {{"alarm_id", "A1"}, {"event_type", "ACTIVE"}, {"ts_epoch", 10.0}, {"name", "Presión"}, {"tag", "P1"},
         {"priority", "HIGH"}, {"message", "500 kg"}, {"group", "G1"}, {"state", "ACTIVE_UNACK"}},
        {{"alarm_id", "A2"}, {"event_type", "RETURN"}, {"ts_epoch", 20.0}, {"name", "Nivel"}, {"tag", "L1"},
         {"priority", "LOW"}, {"message", "bajo"}, {"group", "G2"}, {"info", "Ñandú"}, {"state", "RETURNED_UNACK"}},
        {{"alarm_id", "A3"}, {"event_type", "ACK"}, {"ts_epoch", 30.0}, {"name", "nivel_2"}, {"tag", "L2"},
         {"priority", "HIGH"}, {"message", "x"}, {"group", "G1"}, {"state", "NORMAL"}},
    };
    for (const Json& row : rows) storage->record_alarm_event(row);
    struct Case {
        const char* label;
        AlarmHistoryQuery query;
        std::vector<std::string> ids;
    };
    // Builds a default query and lets the case change the fields it is about; the rest stay unset
    // and do not filter.
    auto q = [](auto&& edit) {
        AlarmHistoryQuery query;
        edit(query);
        return query;
    };
    // The text is bound between LIKE wildcards without escaping, so "50%" finds "500 kg" and "l_2"
    // finds "nivel_2". SQLite's LIKE folds ASCII letters alone: "NIVEL" finds "Nivel", but "ñandú"
    // does not find "Ñandú". Limits of 0 or less return nothing, and several filters must all
    // match.
    const Case cases[] = {
        {"no filter, newest first", {}, {"A3", "A2", "A1"}},
        {"start", q([](auto& x) { x.start_epoch = 20.0; }), {"A3", "A2"}},
        {"end inclusive", q([](auto& x) { x.end_epoch = 20.0; }), {"A2", "A1"}},
        {"text ASCII case-insensitive", q([](auto& x) { x.text = "NIVEL"; }), {"A3", "A2"}},
        {"percent is a wildcard", q([](auto& x) { x.text = "50%"; }), {"A1"}},
        {"underscore is a wildcard", q([](auto& x) { x.text = "l_2"; }), {"A3"}},
        {"text in info", q([](auto& x) { x.text = "Ñandú"; }), {"A2"}},
        {"non-ASCII does not fold", q([](auto& x) { x.text = "ñandú"; }), {}},
        {"quote is plain text", q([](auto& x) { x.text = "' OR 1=1 --"; }), {}},
        {"priority", q([](auto& x) { x.priority = "HIGH"; }), {"A3", "A1"}},
        {"event type", q([](auto& x) { x.event_type = "RETURN"; }), {"A2"}},
        {"group", q([](auto& x) { x.group = "G1"; }), {"A3", "A1"}},
        {"state", q([](auto& x) { x.state = "NORMAL"; }), {"A3"}},
        {"combined", q([](auto& x) { x.group = "G1"; x.end_epoch = 15.0; }), {"A1"}},
        {"limit", q([](auto& x) { x.limit = 1; }), {"A3"}},
        {"limit 0", q([](auto& x) { x.limit = 0; }), {}},
        {"negative limit", q([](auto& x) { x.limit = -1; }), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> ids;
        for (const Json& row : storage->query_alarm_history(c.query)) ids.push_back(row["alarm_id"]);
        // The lists are compared in order, so each case also checks the newest-first sorting.
        EXPECT_EQ(ids, c.ids);
    }
}

// Writes straight to the table. The category is left out and takes its column default, and the tag
// is fixed to 'T'; the category and tag cases below rely on both.
void insert_audit(SqliteDb& db, double ts, const std::string& user, const std::string& action,
                  const std::string& description, int success, const std::string& uuid = "",
                  const std::string& source = "RUNTIME") {
    db.execute("INSERT INTO audit_events(ts_epoch, ts_iso, user_name, action_type, description, tag, success, "
               "event_uuid, source) VALUES (?, 't', ?, ?, ?, 'T', ?, ?, ?)",
               {ts, user, action, description, success, uuid, source});
}

TEST_F(StorageTest, AuditHistoryFiltersAndUniqueUuid) {
    SqliteDb& db = storage->db();
    insert_audit(db, 10.0, "op1", "LOGIN", "Inicio", 1, "u1");
    insert_audit(db, 20.0, "op2", "WRITE_VALUE", "Valor 50%", 0, "", "SERVICE");
    // This second row with an empty uuid must be accepted: uniqueness holds for non-empty values.
    insert_audit(db, 20.0, "op1", "WRITE_VALUE", "Valor 500", 1, "");
    EXPECT_EQ(storage->audit_count(), 3);
    EXPECT_THROW(insert_audit(db, 30.0, "x", "y", "z", 1, "u1"), StorageError);  // same non-empty uuid
    struct Case {
        const char* label;
        AuditHistoryQuery query;
        std::vector<std::int64_t> ids;
    };
    auto q = [](auto&& edit) {
        AuditHistoryQuery query;
        edit(query);
        return query;
    };
    // Rows 2 and 3 share the time 20.0, so the higher id comes first. The success filter has three
    // settings: unset returns both kinds, true and false one each. A limit of 0 is raised to 1
    // here, unlike in the alarm history, where it returns nothing.
    const Case cases[] = {
        {"all, time then id descending", {}, {3, 2, 1}},
        {"text", q([](auto& x) { x.text = "50%"; }), {3, 2}},
        {"user", q([](auto& x) { x.user_name = "op1"; }), {3, 1}},
        {"action", q([](auto& x) { x.action_type = "LOGIN"; }), {1}},
        {"success false", q([](auto& x) { x.success = false; }), {2}},
        {"success true", q([](auto& x) { x.success = true; }), {3, 1}},
        {"source", q([](auto& x) { x.source = "SERVICE"; }), {2}},
        {"category", q([](auto& x) { x.category = "OPERATOR"; }), {3, 2, 1}},
        {"tag", q([](auto& x) { x.tag = "nope"; }), {}},
        {"window", q([](auto& x) { x.start_epoch = 15.0; x.end_epoch = 25.0; }), {3, 2}},
        {"limit 0 asks one", q([](auto& x) { x.limit = 0; }), {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::int64_t> ids;
        for (const Json& row : storage->query_audit_history(c.query)) ids.push_back(row["id"]);
        EXPECT_EQ(ids, c.ids);
    }
}

TEST_F(StorageTest, Outbox) {
    // The quarter second tells the two time columns apart: created_iso is cut to whole seconds,
    // while created_ts keeps the .25.
    auto manual = std::make_shared<ManualClock>(std::chrono::system_clock::time_point(1704164645s + 250ms));
    ScopedClock scoped(manual);
    // An empty array stores no batch and returns no id. A payload that is not an array is a
    // caller's error and raises.
    EXPECT_FALSE(storage->enqueue_connector_payload("C1", Json::array()).has_value());
    EXPECT_THROW(storage->enqueue_connector_payload("C1", Json::object()), TypeError);
    // This is 1001 characters but 1002 bytes, with "ñ" as character 1000. The cut must count
    // characters: after 1000 bytes it would split the "ñ" and store broken UTF-8.
    const std::string long_error = std::string(999, 'e') + "ñx";
    const auto first = storage->enqueue_connector_payload("C1", Json::array({{{"a", "ñ"}}, {{"b", 2.0}}}), long_error);
    const auto second = storage->enqueue_connector_payload("C1", Json::array({1}));
    storage->enqueue_connector_payload("C2", Json::array({1, 2, 3}));
    ASSERT_TRUE(first && second);

    // Batches come back oldest first, so they can be sent in the order in which they were queued.
    auto batches = storage->connector_outbox("C1");
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0]["id"], *first);
    EXPECT_EQ(batches[0]["created_iso"], "2024-01-02T03:04:05Z");
    EXPECT_EQ(batches[0]["created_ts"], 1704164645.25);
    // The payload text is compact, keeps "ñ" unescaped and writes 2.0 as a real, so the receiver
    // sees the same types that were queued.
    EXPECT_EQ(batches[0]["payload_json"], R"([{"a":"ñ"},{"b":2.0}])");
    EXPECT_EQ(batches[0]["rows"], Json::parse(R"([{"a":"ñ"},{"b":2.0}])"));
    EXPECT_EQ(batches[0]["row_count"], 2);
    EXPECT_EQ(batches[0]["attempts"], 0);
    EXPECT_EQ(batches[0]["last_error"], std::string(999, 'e') + "ñ");  // 1000 characters
    // A limit of 0 still returns one batch.
    EXPECT_EQ(storage->connector_outbox("C1", 0).size(), 1u);
    // Rows are summed over the connector's batches: two in the first and one in the second make 3.
    // The three rows of C2 are not counted.
    EXPECT_EQ(storage->connector_outbox_count("C1"), (Json{{"batches", 2}, {"rows", 3}}));
    EXPECT_EQ(storage->connector_outbox_count("none"), (Json{{"batches", 0}, {"rows", 0}}));

    // Each mark adds one to the attempts and replaces the last error instead of appending to it.
    storage->mark_connector_outbox_error(*first, std::string(1500, 'x'));
    storage->mark_connector_outbox_error(*first, "otra vez");
    batches = storage->connector_outbox("C1");
    EXPECT_EQ(batches[0]["attempts"], 2);
    EXPECT_EQ(batches[0]["last_error"], "otra vez");

    // A payload that cannot be parsed must not block the queue: the batch is still listed with its
    // id, but with an empty rows array, so the caller can delete it.
    storage->db().execute("UPDATE connector_outbox SET payload_json = 'not json' WHERE id = ?", {*second});
    EXPECT_EQ(storage->connector_outbox("C1")[1]["rows"], Json::array());
    storage->delete_connector_outbox(*first);
    EXPECT_EQ(storage->connector_outbox("C1").size(), 1u);
}

// The connections take turns, with A at even times and B at odd ones. Each write has to commit and
// release the lock before the other connection's next write.
TEST_F(StorageTest, TwoConnectionsOnOneFileInterleave) {
    Stage4Storage other(path);
    for (int i = 0; i < 50; ++i) {
        storage->record_alarm_event(Json{{"alarm_id", "A"}, {"ts_epoch", 2.0 * i}});
        other.record_alarm_event(Json{{"alarm_id", "B"}, {"ts_epoch", 2.0 * i + 1}});
        other.upsert_alarm_state(Json{{"alarm_id", "B"}, {"occurrence_count", i}});
    }
    AlarmHistoryQuery all;
    // Raised above the 100 expected events, so that the limit cannot hide a lost one.
    all.limit = 1000;
    EXPECT_EQ(storage->query_alarm_history(all).size(), 100u);
    EXPECT_EQ(other.query_alarm_history(all).size(), 100u);
    // Read through the first connection although the second wrote it; 49 is the count from the
    // last turn.
    EXPECT_EQ((*storage->get_alarm_state("B"))["occurrence_count"], 49);
}

// The change counter moves with every write by this connection or another one on the file,
// and stays over reads and writes that change no row.
TEST_F(StorageTest, RevisionMovesWithEveryWriteFromAnyConnection) {
    Stage4Storage other(path);
    const Json event = {{"alarm_id", "X"}, {"ts_epoch", 5.0}};
    // The steps run in order and build on each other. The retention on R needs the sample written
    // through the other connection, the next one needs it already gone, and the last needs the A
    // sample from the second step. Their epochs of 1.0 and 100.0 are far older than one day by the
    // real clock.
    const struct {
        const char* step;
        std::function<void()> act;
        bool changes;
    } steps[] = {
        {"reads",
         [&] {
             storage->query_samples({"A"}, std::nullopt, std::nullopt, 10);
             storage->query_alarm_history(AlarmHistoryQuery{});
         },
         false},
        {"samples", [&] { storage->insert_samples({sample("A", 100.0, 1)}); }, true},
        {"no samples", [&] { storage->insert_samples({}); }, false},
        {"alarm event", [&] { storage->record_alarm_event(event); }, true},
        {"alarm state", [&] { storage->upsert_alarm_state(Json{{"alarm_id", "X"}}); }, true},
        {"another connection's sample", [&] { other.insert_samples({sample("R", 1.0, 2)}); }, true},
        {"another connection's event", [&] { other.record_alarm_event(event); }, true},
        {"reads of the other connection", [&] { other.query_alarm_history(AlarmHistoryQuery{}); }, false},
        {"retention deletes", [&] { EXPECT_EQ(storage->cleanup_historian("R", 1), 1); }, true},
        {"retention deletes nothing", [&] { EXPECT_EQ(storage->cleanup_historian("R", 1), 0); }, false},
        {"another connection's retention", [&] { EXPECT_EQ(other.cleanup_historian("A", 1), 1); }, true},
    };
    std::uint64_t last = storage->revision().value();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        step.act();
        const std::uint64_t now = storage->revision().value();
        if (step.changes) {
            // The counter has to grow, but by how much is left open. Compare it with the last
            // value seen and do not read it as a number of rows.
            EXPECT_GT(now, last);
        } else {
            EXPECT_EQ(now, last);
        }
        last = now;
    }
    // After closing, the counter is an empty optional instead of an exception, so something that
    // polls it can tell that the storage has gone.
    storage->close();
    EXPECT_FALSE(storage->revision().has_value());
}

TEST(StorageFile, ADamagedHeaderRaisesNamingTheFileAndLeavesItUntouched) {
    test::DataRoot root;
    const std::string path = root.file("damaged.sqlite3");
    {
        // The inner scope closes the storage first, so that the recorded event is in the main file
        // and no open connection works on it while it is being damaged.
        Stage4Storage storage(path);
        storage.record_alarm_event(Json{{"alarm_id", "A"}});
    }
    QFile file(qs(path));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Opening for reading and writing does not truncate, so this replaces the first 100 bytes in
    // place. That is the whole SQLite header, including the text that marks the file as a
    // database; the pages after it stay as they were.
    file.write(QByteArray(100, 'X'));
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    try {
        Stage4Storage storage(path);
        // Reached when the constructor does not raise; FAIL also ends the test, so the comparison
        // below is skipped.
        FAIL() << "opened a damaged file";
    } catch (const StorageError& error) {
        EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
        EXPECT_EQ(error.primary_code(), 26);  // SQLITE_NOTADB
    }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // A failed opening must not recreate or repair the file, because the remaining bytes may be
    // all that is left to recover data from.
    EXPECT_EQ(file.readAll(), before);
}

TEST(StorageFile, AnUnwritableFolderRaises) {
    test::DataRoot root;
    // A plain file stands where the path needs a folder, so the database cannot be created
    // whatever rights the user running the test has.
    std::ofstream(root.file("plainfile")) << "x";
    EXPECT_THROW(Stage4Storage(root.file("plainfile/db.sqlite3")), StorageError);
}

// Closing is repeatable: the second call does nothing, and the fixture then destroys an already
// closed storage. Queries after closing raise StorageError.
TEST_F(StorageTest, ClosedStorageRaisesAndClosesTwice) {
    storage->close();
    storage->close();
    EXPECT_FALSE(storage->is_open());
    EXPECT_THROW(storage->audit_count(), StorageError);
}

}  // namespace
}  // namespace orva
