// Audit trail engine on a real data-services database: settings normalisation, the action
// table, selection, tag templates, description cut, CYCLIC trims by count and size, FDA
// refusal and gate, the capacity warning once per rise, cloud-only and storage-less modes,
// running totals equal to a recount (also after another connection wrote), export rows and
// files, and a failed record that is logged without values before it raises.
#include <gtest/gtest.h>

#include <QFile>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "stage4/audit_trail_engine.h"
#include "stage4/stage4_storage.h"
#include "tests/support/data_root.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

// Drives an audit engine that selects actions and tag changes, appends the chosen ones to a
// hash-chained table and announces them by signal. The fixture opens a new database file for each
// test and offers two ways into it: make() builds an engine over the shared storage, while fill()
// appends rows behind the engine's back. The tests then compare what the engine returns, emits and
// reports with what the storage itself counts. Cases at the end cover a chain check that resumes
// from the last row it verified.
class AuditTrailTest : public ::testing::Test {
protected:
    void SetUp() override { storage = std::make_unique<Stage4Storage>(root.file("audit.sqlite3")); }
    std::unique_ptr<AuditTrailEngine> make(Json settings) {
        // Normalised settings leave the engine disabled unless told otherwise, so tests would
        // record nothing without this. An explicit "enabled": false is kept, which the selection
        // table relies on.
        if (!settings.contains("enabled")) settings["enabled"] = true;
        return std::make_unique<AuditTrailEngine>(storage.get(), settings);
    }
    static AuditAction action(const std::string& type, const std::string& description = "") {
        AuditAction a;
        a.action_type = type;
        a.user_name = "op1";
        a.description = description;
        return a;
    }
    // Rows appended straight to the chain (as another engine would).
    void fill(int rows, const std::string& description = "x") {
        // These rows skip the engine's action selection, limits and signals, but
        // record_audit_event still links and hashes them, so the chain verifies afterwards.
        for (int i = 0; i < rows; ++i)
            storage->record_audit_event(Json{{"action_type", "WRITE_VALUE"}, {"user_name", "filler"},
                                             {"description", description}, {"ts_iso", "2024-01-01T00:00:00+00:00"}});
    }
    // Declared before storage so that it is destroyed after it: the database object goes first,
    // then the data root its file lives in.
    test::ScopedDataRoot root;
    std::unique_ptr<Stage4Storage> storage;
};

TEST_F(AuditTrailTest, SettingsAreNormalised) {
    struct Case {
        Json given;
        const char* key;
        Json expected;
    };
    // Numbers are held to a range (0.1 MB becomes 0.25, 99 percent becomes 95), numeric text is
    // read and cut to a whole number ("60.7" gives 60), and unreadable values fall back to a
    // default. Mode and strategy names ignore case, but an unknown one such as "cloud" becomes
    // LOCAL. Unknown keys pass through, and null settings still yield a full object with auditing
    // off.
    const Case cases[] = {
        {{{"max_size_mb", 0.1}}, "max_size_mb", 0.25},
        {{{"max_size_mb", "abc"}}, "max_size_mb", 10.0},
        {{{"max_size_mb", 9000}}, "max_size_mb", 4096.0},
        {{{"warning_percent", 99}}, "warning_percent", 95},
        {{{"warning_percent", "60.7"}}, "warning_percent", 60},
        {{{"max_events", 10}}, "max_events", 100},
        {{{"max_events", "x"}}, "max_events", 50000},
        {{{"storage_mode", "cloud"}}, "storage_mode", "LOCAL"},
        {{{"storage_mode", "both"}}, "storage_mode", "BOTH"},
        {{{"strategy", "fda"}}, "strategy", "FDA"},
        {{{"strategy", "other"}}, "strategy", "CYCLIC"},
        {{{"actions", {"set_bit", 5}}}, "actions", Json::array({"SET_BIT", "5"})},
        {{{"logged_tags", {{"Motor", nullptr}}}}, "logged_tags", {{"Motor", ""}}},
        {{{"extra", 1}}, "extra", 1},
        {nullptr, "enabled", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.dump());
        EXPECT_EQ(normalize_audit_settings(c.given)[c.key], c.expected);
    }
    // The constructor must normalise too: 0.1 is raised to 0.25 MB, and 0.25 * 1024 * 1024 is
    // 262144 bytes.
    AuditTrailEngine small(storage.get(), Json{{"max_size_mb", 0.1}});
    EXPECT_EQ(small.max_bytes(), 262144);
    EXPECT_EQ(small.session_id().rfind("SESSION_", 0), 0u);
    // Eight characters of "SESSION_" plus ten more.
    EXPECT_EQ(small.session_id().size(), 18u);
}

TEST_F(AuditTrailTest, ActionTableHasEightyUniqueKeysInOrder) {
    std::set<std::string> keys;
    // The set drops repeats, so its size counts distinct keys rather than table entries.
    for (const auto& entry : AUDIT_ACTION_LABELS) keys.insert(entry.key);
    EXPECT_EQ(keys.size(), 80u);
    EXPECT_STREQ(AUDIT_ACTION_LABELS.front().key, "ACK_ALL_ALARMS");
    EXPECT_STREQ(AUDIT_ACTION_LABELS[1].key, "ACK_ALARM");
    EXPECT_STREQ(AUDIT_ACTION_LABELS.back().label, "Toggle directo");
    // A security action missing from the label table would have no label to show, so the first
    // list must stay within the second.
    for (const char* key : SECURITY_AUDIT_ACTIONS) EXPECT_TRUE(keys.count(key)) << key;
}

TEST_F(AuditTrailTest, SelectionOfActionsAndTags) {
    struct Case {
        Json settings;
        const char* type;
        bool recorded;
    };
    // With empty settings LOGIN and ACCESS_DENIED are recorded, in either letter case, while
    // SET_BIT needs log_all_actions or its own entry in "actions". Listing SET_BIT does not let
    // RESET_BIT through.
    const Case cases[] = {
        {{{"enabled", false}}, "LOGIN", false},
        {Json::object(), "LOGIN", true},
        {Json::object(), "access_denied", true},
        {Json::object(), "SET_BIT", false},
        {{{"log_all_actions", true}}, "SET_BIT", true},
        {{{"actions", {"set_bit"}}}, "SET_BIT", true},
        {{{"actions", {"SET_BIT"}}}, "RESET_BIT", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings.dump() + c.type);
        auto engine = make(c.settings);
        test::SignalRecorder<Json> added(engine.get(), &AuditTrailEngine::event_added);
        EXPECT_EQ(engine->record_action(action(c.type)), c.recorded);
        // The signal must agree with the return value: one emission for a recorded action, none
        // for a refused one.
        EXPECT_EQ(added.count(), c.recorded ? 1u : 0u);
    }
    // Being a key of logged_tags is what selects a tag; the empty template still counts as
    // selected.
    auto engine = make({{"logged_tags", {{"Motor", ""}}}});
    AuditTagChange change;
    change.tag = "Other";
    EXPECT_FALSE(engine->record_tag_change(change));
    change.tag = "Motor";
    EXPECT_TRUE(engine->record_tag_change(change));
}

TEST_F(AuditTrailTest, TagChangeDescriptions) {
    auto engine = make({{"logged_tags", {{"Velocidad", "Velocidad {0} -> {1} rpm"}, {"Motor", ""}}}});
    struct Case {
        const char* tag;
        Json old_value, new_value;
        const char* description;
    };
    // In a template {0} is the old value and {1} the new one. An empty template falls back to
    // "tag: old -> new", where true is written "True" and null leaves nothing after the arrow.
    const Case cases[] = {
        {"Velocidad", 10, 12, "Velocidad 10 -> 12 rpm"},
        {"Motor", 10, 12.5, "Motor: 10 -> 12.5"},
        {"Motor", true, nullptr, "Motor: True -> "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        AuditTagChange change;
        change.tag = c.tag;
        change.old_value = c.old_value;
        change.new_value = c.new_value;
        // Given in lower case to show that the stored type is upper-cased.
        change.action_type = "write_value";
        ASSERT_TRUE(engine->record_tag_change(change));
        // Queries return the newest row first, so a limit of one yields the row this case has just
        // added, although earlier cases left theirs in the table.
        const Json row = engine->query(1, nullptr).at(0);
        EXPECT_EQ(row["description"], c.description);
        EXPECT_EQ(row["category"], "TAG");
        EXPECT_EQ(row["action_type"], "WRITE_VALUE");
    }
}

TEST_F(AuditTrailTest, DescriptionsAreCutTo255CodePoints) {
    auto engine = make({{"log_all_actions", true}});
    // The second unit takes two bytes in UTF-8. A cut by bytes would keep 255 bytes and split a
    // character; a cut by code points keeps 510.
    for (const std::string& unit : {std::string("a"), std::string("ñ")}) {
        std::string text;
        for (int i = 0; i < 300; ++i) text += unit;
        ASSERT_TRUE(engine->record_action(action("SET_BIT", text)));
        const std::string stored = engine->query(1, nullptr).at(0)["description"].get<std::string>();
        EXPECT_EQ(stored.size(), 255 * unit.size());
    }
}

TEST_F(AuditTrailTest, CyclicTrimsByCountBeforeTheRecord) {
    fill(100);
    auto engine = make({{"max_events", 100}});
    ASSERT_TRUE(engine->record_action(action("LOGIN")));
    // The trim runs before the append and goes down to nine tenths of the maximum: 100 rows become
    // 90, and the new event makes 91.
    EXPECT_EQ(storage->audit_count(), 91);
    EXPECT_FALSE(engine->is_full());
    EXPECT_TRUE(storage->verify_audit_chain().ok);
}

TEST_F(AuditTrailTest, CyclicTrimsBySizeToNineTenths) {
    auto engine = make({{"max_size_mb", 0.25}});
    // Long descriptions reach the 262144-byte limit with a few hundred rows, far below the default
    // limit of 50000 events, so only the size can cause the trim.
    const std::string big(700, 'b');
    while (storage->audit_size_bytes() < engine->max_bytes()) fill(20, big);
    ASSERT_TRUE(engine->record_action(action("LOGIN")));
    // The trim aims at 90 percent, 235929 bytes, and the login is appended afterwards; the extra
    // 1000 bytes leave room for that one row.
    EXPECT_LE(storage->audit_size_bytes(), engine->max_bytes() * 9 / 10 + 1000);
    // The engine's used_bytes must equal the storage's own recount after rows were both added by
    // fill() and removed by the trim.
    EXPECT_EQ(engine->status()["used_bytes"], storage->audit_size_bytes());
}

TEST_F(AuditTrailTest, FdaRefusesAtTheLimitAndTheGateFollowsStrictness) {
    fill(100);
    // Both rounds share the same 100 rows. This works because a refused event is not stored, as
    // the count at the end of each round confirms.
    for (bool strict : {true, false}) {
        SCOPED_TRACE(strict);
        auto engine = make({{"strategy", "FDA"}, {"max_events", 100}, {"strict_fda_block", strict}});
        test::SignalRecorder<QString> limit(engine.get(), &AuditTrailEngine::limit_reached);
        EXPECT_FALSE(engine->record_action(action("LOGIN")));
        EXPECT_TRUE(engine->is_full());
        EXPECT_EQ(std::get<0>(limit.at(0)).toStdString(),
                  "Audit Trail FDA lleno: los registros no se sobrescriben. Exporta/archiva el registro antes de continuar.");
        EXPECT_EQ(engine->can_execute_operator_action(), !strict);
        // Asked twice on purpose: a blocked gate emits limit_reached on every call, not just on
        // the first.
        EXPECT_EQ(engine->can_execute_operator_action(), !strict);
        // Strict mode gives one signal from the refused record and two from the gate calls.
        // Without strictness the gate lets the action pass silently, leaving only the refusal's
        // signal.
        EXPECT_EQ(limit.count(), strict ? 3u : 1u);
        if (strict) {
            // Index 2 is the second gate call, whose text differs from that of the refused record
            // at index 0.
            EXPECT_EQ(std::get<0>(limit.at(2)).toStdString(), "Audit Trail alcanzó el límite configurado en estrategia FDA.");
        }
        EXPECT_EQ(storage->audit_count(), 100);
    }
}

TEST_F(AuditTrailTest, FdaWarnsOncePerRise) {
    auto engine = make({{"strategy", "FDA"}, {"max_size_mb", 0.25}, {"warning_percent", 80}});
    test::SignalRecorder<QString, int> warnings(engine.get(), &AuditTrailEngine::capacity_warning);
    const std::string big(700, 'w');
    // Six rows a round add only a few percent of 262144 bytes, so the loop stops soon after 80
    // percent and well before the limit, where FDA would refuse the login and fail the assertion.
    while (engine->status()["usage_percent"].get<int>() < 80) {
        fill(5, big);
        ASSERT_TRUE(engine->record_action(action("LOGIN")));
    }
    ASSERT_EQ(warnings.count(), 1u);
    EXPECT_EQ(std::get<0>(warnings.at(0)).toStdString(), "Audit Trail FDA cercano al límite: exporta/archiva el registro.");
    EXPECT_GE(std::get<1>(warnings.at(0)), 80);
    ASSERT_TRUE(engine->record_action(action("LOGIN")));
    // Usage is still above 80 percent, so a further record must not repeat the warning.
    EXPECT_EQ(warnings.count(), 1u);
    // The ratio of 0.5 brings usage down to about half the maximum, which sets up a second rise.
    storage->trim_audit_to_bytes(engine->max_bytes(), 0.5);  // usage falls below 80 %
    ASSERT_TRUE(engine->record_action(action("LOGIN")));
    EXPECT_EQ(warnings.count(), 1u);
    while (engine->status()["usage_percent"].get<int>() < 80) {
        fill(5, big);
        ASSERT_TRUE(engine->record_action(action("LOGIN")));
    }
    // The second climb past 80 percent warns again, and again only once however many records
    // follow.
    EXPECT_EQ(warnings.count(), 2u);
}

TEST_F(AuditTrailTest, CloudOnlyAndNoStorage) {
    // These rows exist before the cloud-only engine, to show which of its calls look at the local
    // table and which ignore it.
    fill(3);
    auto cloud = make({{"storage_mode", "CLOUD_ONLY"}});
    test::SignalRecorder<Json> added(cloud.get(), &AuditTrailEngine::event_added);
    EXPECT_TRUE(cloud->record_action(action("LOGIN")));
    ASSERT_EQ(added.count(), 1u);
    // The id comes from the database row, so an event that was only emitted has none.
    EXPECT_FALSE(std::get<0>(added.at(0)).contains("id"));
    EXPECT_EQ(storage->audit_count(), 3);
    EXPECT_TRUE(cloud->query(10, nullptr).empty());
    const AuditChainCheck check = cloud->verify_integrity();
    EXPECT_TRUE(check.ok);
    EXPECT_EQ(check.message, "Sin histórico local (modo nube)");
    // The export still reads the three stored rows in this mode, although query() returns nothing
    // and status() reports a count of zero.
    EXPECT_EQ(cloud->audit_csv_rows().size(), 3u);
    EXPECT_EQ(cloud->status()["count"], 0);

    AuditTrailEngine memory(nullptr, Json{{"enabled", true}, {"max_events", 100}});
    test::SignalRecorder<Json> emitted(&memory, &AuditTrailEngine::event_added);
    // With no storage max_events has nothing to limit: all 150 messages pass a maximum of 100.
    // Repeating the same text does not suppress it either.
    for (int i = 0; i < 150; ++i) EXPECT_TRUE(memory.record_message("Arranque"));
    EXPECT_EQ(emitted.count(), 150u);
    EXPECT_EQ(std::get<0>(emitted.at(0))["action_type"], "LOG_ONCE");
    EXPECT_EQ(std::get<0>(emitted.at(0))["user_name"], "SYSTEM");
    EXPECT_TRUE(memory.can_execute_operator_action());
    EXPECT_EQ(memory.verify_integrity().message, "Sin histórico local (modo nube)");
}

TEST_F(AuditTrailTest, RunningTotalsMatchARecount) {
    auto engine = make({{"log_all_actions", true}, {"max_events", 100}});
    // A second connection to the same file, whose writes the engine does not see as its own calls.
    Stage4Storage other(storage->path());
    // A round adds 43 rows: 41 from the engine and 2 from the other connection. Two rounds make
    // 86, so the third reaches the maximum of 100 and the totals must also stay right across the
    // engine's trims.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // Descriptions run from 0 to 39 characters, so a size total that assumed equal rows would
        // drift from the recount.
        for (int i = 0; i < 40; ++i) ASSERT_TRUE(engine->record_action(action("SET_BIT", std::string(i, 'd'))));
        other.record_audit_event(Json{{"action_type", "LOGIN"}, {"description", "otra conexión"}});
        const Json st = engine->status();
        EXPECT_EQ(st["count"], storage->audit_count());
        EXPECT_EQ(st["used_bytes"], storage->audit_size_bytes());
        // Another connection's row, then the engine's own, before the next status.
        other.record_audit_event(Json{{"action_type", "LOGIN"}, {"description", "antes de la propia"}});
        ASSERT_TRUE(engine->record_action(action("SET_BIT", "propia")));
        // If the engine merely added one to its old total after its own record, the other
        // connection's row would be missing here.
        EXPECT_EQ(engine->status()["count"], storage->audit_count());
        EXPECT_EQ(engine->status()["used_bytes"], storage->audit_size_bytes());
    }
    other.trim_audit(100);
    EXPECT_EQ(engine->status()["count"], storage->audit_count());
    EXPECT_EQ(engine->status()["used_bytes"], storage->audit_size_bytes());
}

TEST_F(AuditTrailTest, StatusAndIntegrity) {
    auto engine = make({{"max_size_mb", 0.25}});
    ASSERT_TRUE(engine->record_action(action("LOGIN")));
    Json st = engine->status();
    EXPECT_EQ(st["count"], 1);
    EXPECT_EQ(st["max_bytes"], 262144);
    // One short row is well under one percent of 262144 bytes, and the percentage is a whole
    // number.
    EXPECT_EQ(st["usage_percent"], 0);
    std::vector<std::string> keys;
    for (const auto& entry : st.items()) keys.push_back(entry.key());
    // The order is part of the check: the keys come back as they were inserted, not sorted.
    EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "strategy", "count", "used_bytes", "max_bytes",
                                              "usage_percent", "warning", "full", "integrity_ok",
                                              "integrity_checked", "integrity_message"}));
    // Without a requested check the chain is reported as intact with zero rows checked; the
    // message is what tells "not verified" from "verified".
    EXPECT_EQ(st["integrity_ok"], true);
    EXPECT_EQ(st["integrity_checked"], 0);
    EXPECT_EQ(st["integrity_message"], "No verificada");
    ASSERT_TRUE(engine->record_action(action("LOGOUT")));
    st = engine->status(true);
    EXPECT_EQ(st["integrity_ok"], true);
    EXPECT_EQ(st["integrity_checked"], 2);  // the rows verified, not a truth value
    EXPECT_EQ(st["integrity_message"], "OK");
    EXPECT_EQ(st.size(), 11u);
    storage->db().execute("UPDATE audit_events SET description = 'cambiada'");
    st = engine->status(true);
    EXPECT_EQ(st["integrity_ok"], false);
    // Only the start of the message is compared, leaving out the id of the row where the walk
    // stopped.
    EXPECT_EQ(st["integrity_message"].get<std::string>().rfind("Hash inválido en evento", 0), 0u);
}

TEST_F(AuditTrailTest, ExportRowsAndFiles) {
    storage->record_audit_event(Json{{"action_type", "SET_BIT"}, {"user_name", "op1"}, {"success", false},
                                     {"ts_iso", "2024-01-02T03:04:05.123456+00:00"}, {"old_value", 0}, {"new_value", 1}});
    storage->record_audit_event(Json{{"action_type", "LOGIN"}, {"ts_iso", "2024-01-02T03:04:06+00:00"}});
    auto engine = make(Json::object());
    const std::vector<Json> rows = engine->audit_csv_rows();
    // Exported rows run oldest first, the opposite of query(), so rows[0] is the SET_BIT event.
    ASSERT_EQ(rows.size(), 2u);
    std::vector<std::string> columns;
    for (const auto& [key, value] : rows[0].items()) columns.push_back(key);
    EXPECT_EQ(columns, (std::vector<std::string>{"Timestamp", "Date", "Time", "User", "Action", "Description", "Object",
                                                 "Screen", "Tag", "OldValue", "NewValue", "Result", "EventUUID",
                                                 "SessionID", "Source", "Category", "Hash"}));
    EXPECT_EQ(rows[0]["Date"], "2024-01-02");
    // Microseconds are cut to milliseconds, .123456 to .123. A time stamp without a fraction gets
    // none, as the second row shows.
    EXPECT_EQ(rows[0]["Time"], "03:04:05.123");
    EXPECT_EQ(rows[0]["Result"], "ERROR");
    // A numeric zero is a real value and must not be exported as an empty cell.
    EXPECT_EQ(rows[0]["OldValue"], "0");
    EXPECT_EQ(rows[0]["Source"], "RUNTIME");
    EXPECT_EQ(rows[0]["Hash"].get<std::string>().size(), 64u);
    EXPECT_EQ(rows[1]["Time"], "03:04:06");
    EXPECT_EQ(rows[1]["Result"], "OK");

    // Nothing in the test creates the "out" folder, so the export has to.
    const std::string csv = engine->export_file(root.file("out/audit.csv"), "csv");
    // Binary mode keeps the line ending as written. getline removes only the line feed, so the
    // header still ends in a carriage return and begins with the UTF-8 byte order mark.
    std::ifstream in(csv, std::ios::binary);
    std::string header;
    std::getline(in, header);
    EXPECT_EQ(header, "\xEF\xBB\xBFTimestamp;Date;Time;User;Action;Description;Object;Screen;Tag;OldValue;NewValue;"
                      "Result;EventUUID;SessionID;Source;Category;Hash\r");
    const std::string xlsx = engine->export_file(root.file("out/audit.xlsx"), "xlsx");
    EXPECT_GT(QFile(QString::fromStdString(xlsx)).size(), 0);
}

TEST_F(AuditTrailTest, FailedRecordIsLoggedWithoutValuesAndRaised) {
    const std::string log_path = root.file("audit.log");
    Logger& logger = named_logger("stage4.audit");
    logger.set_sink(std::make_shared<RotatingFileSink>(log_path));
    auto engine = make({{"log_all_actions", true}});
    // Closing the database under a live engine is what makes the next record fail.
    storage->close();
    AuditAction a = action("SET_STRING", "Clave escrita");
    a.new_value = "valor-secreto-123";
    EXPECT_THROW(engine->record_action(a), std::exception);
    // The named logger is not owned by the fixture, so its sink is detached here; otherwise later
    // log lines would still go to this test's file.
    logger.set_sink(nullptr);
    std::ifstream in(log_path);
    std::stringstream text;
    text << in.rdbuf();
    // The log line must name the action and the user so the failure can be traced, but leave out
    // the new value, which may be something an operator typed.
    EXPECT_NE(text.str().find("SET_STRING"), std::string::npos);
    EXPECT_NE(text.str().find("op1"), std::string::npos);
    EXPECT_EQ(text.str().find("valor-secreto-123"), std::string::npos);
}

}  // namespace
}  // namespace orva

namespace orva {
namespace {

// The incremental check walks only newer rows: an edit of the last verified row or a newer
// one breaks it, an edit of an older row shows only in the full walk, and configure, a break
// or a trim start it over.
TEST_F(AuditTrailTest, IncrementalStatusWalksOnlyNewRows) {
    auto engine = make(Json::object());
    fill(20);
    // Pairs the verdict with the number of rows reported as verified; false asks for the full walk
    // from the start of the chain.
    const auto verified = [&](bool incremental) {
        const Json st = engine->status(true, incremental);
        return std::make_pair(st["integrity_ok"].get<bool>(), st["integrity_checked"].get<std::int64_t>());
    };
    EXPECT_EQ(verified(true), std::make_pair(true, std::int64_t{20}));
    fill(5);
    // The count covers the whole verified chain, 20 earlier rows plus 5 new ones, not just the
    // rows walked this time.
    EXPECT_EQ(verified(true), std::make_pair(true, std::int64_t{25}));

    // Row 3 lies well behind the last verified row, 25, so the incremental check does not read it
    // again.
    storage->db().execute("UPDATE audit_events SET description = 'tampered' WHERE id = 3");
    EXPECT_TRUE(verified(true).first);    // documented: older rows are the full walk's
    EXPECT_FALSE(verified(false).first);  // the full walk finds it
    EXPECT_FALSE(engine->verify_integrity().ok);
    // Passing the same settings back is enough to drop the cursor, so the next incremental check
    // begins at the first row and meets the edit.
    engine->configure(engine->settings());  // starts over: the full walk sees the edit
    EXPECT_FALSE(verified(true).first);
    EXPECT_FALSE(verified(true).first);   // a break keeps no cursor
}

TEST_F(AuditTrailTest, IncrementalStatusRechecksTheLastVerifiedRowAndFollowsTrims) {
    auto engine = make(Json::object());
    fill(10);
    EXPECT_TRUE(engine->status(true, true)["integrity_ok"].get<bool>());
    const Json last = storage->db().scalar("SELECT MAX(id) FROM audit_events");
    // No row follows this one, so the edit is found only because the check hashes its last
    // verified row again before looking for newer ones.
    storage->db().execute("UPDATE audit_events SET description = 'tampered' WHERE id = ?", {last});
    EXPECT_FALSE(engine->status(true, true)["integrity_ok"].get<bool>());

    // The first chain is now broken, so the trim part uses a second file. The new engine is made
    // after the swap because make() takes whatever storage points to at that moment.
    auto other = std::make_unique<Stage4Storage>(root.file("other.sqlite3"));
    storage = std::move(other);
    auto fresh = make(Json{{"max_events", 100}});
    fill(150);
    EXPECT_EQ(fresh->status(true, true)["integrity_checked"], 150);
    // At 150 rows with a maximum of 100 the trim leaves 90, deleting ids 1 to 60.
    storage->trim_audit(100);  // drops the oldest rows: the cursor's first row is gone
    const Json st = fresh->status(true, true);
    EXPECT_TRUE(st["integrity_ok"].get<bool>());
    // The checked count must fall to the 90 rows that remain; a cursor that kept its old total
    // would still report 150.
    EXPECT_EQ(st["integrity_checked"], st["count"]);
}

}  // namespace
}  // namespace orva
