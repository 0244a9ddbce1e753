// Audit chain on a real database file: the golden hashes of two known events, the stored
// row and its defaults (fresh uuid, "{}", invalid UTF-8 made U+FFFD, non-finite details as
// text), a repeated uuid refused without harm, rows older than the chain, the anchor built
// for a file without one, the size estimate, and both trims (counts, order by id after the
// clock went back, the chain still verifying).
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <cmath>

#include "core/base/json.h"
#include "stage4/stage4_storage.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

Json golden_event_1() {
    return {{"event_uuid", "00000000-0000-4000-8000-000000000001"},
            {"session_id", "SESSION_0123456789"},
            {"ts_iso", "2024-01-02T03:04:05.123456+00:00"},
            {"ts_epoch", 1704164645.123456},
            {"user_name", "op1"},
            {"action_type", "WRITE_VALUE"},
            {"description", "L\xC3\xADnea 3 \"x\"\n"},
            {"object_name", "btn"},
            {"screen", "Principal"},
            {"tag", "Motor.RPM"},
            {"source", "RUNTIME"},
            {"category", "OPERATOR"},
            {"old_value", "10"},
            {"new_value", 12.5},
            {"success", true},
            {"details", {{"b", {1, 2.0, 1e-05, 1e16}}, {"a", "\xC3\xB1\x01/"}}}};
}

Json event_n(int n) {
    return {{"ts_epoch", 1700000000.0 + n}, {"ts_iso", "t"}, {"user_name", "u"}, {"action_type", "A"},
            {"description", "event " + std::to_string(n)}, {"success", true}, {"details", {{"n", n}}}};
}

class AuditChain : public ::testing::Test {
protected:
    std::unique_ptr<Stage4Storage> open() { return std::make_unique<Stage4Storage>(dir_.file("audit.sqlite3")); }
    void append(Stage4Storage& s, int count, int from = 0) {
        for (int i = 0; i < count; ++i) s.record_audit_event(event_n(from + i));
    }
    test::TempDir dir_;
};

TEST_F(AuditChain, GoldenHashes) {
    auto s = open();
    const Json first = s->record_audit_event(golden_event_1());
    EXPECT_EQ(first["prev_hash"], "");
    EXPECT_EQ(first["event_hash"], "33bebc0b5bdf58b2eacd43be97361ba1b9979db1f06cfe702748cc3f47265c88");
    EXPECT_EQ(first["id"], 1);
    Json e2 = golden_event_1();
    e2["event_uuid"] = "00000000-0000-4000-8000-000000000002";
    e2["details"] = Json::object();
    e2["success"] = false;
    e2.erase("old_value");
    e2["new_value"] = true;
    const Json second = s->record_audit_event(e2);
    EXPECT_EQ(second["prev_hash"], first["event_hash"]);
    EXPECT_EQ(second["event_hash"], "c5c87e4d31fe5ef56b6ebfb6b4fe44f6976cf3ba2d6e8d6279a79b6c671cee0b");
    const AuditChainCheck check = s->verify_audit_chain();
    EXPECT_TRUE(check.ok);
    EXPECT_EQ(check.verified, 2);
    EXPECT_EQ(check.message, "OK");
    const auto row = s->db().query_one("SELECT old_value, new_value, success, details_json FROM audit_events WHERE id = 2");
    EXPECT_EQ(*row, (Json{{"old_value", ""}, {"new_value", "True"}, {"success", 0}, {"details_json", "{}"}}));
    // The chain survives reopening.
    s.reset();
    EXPECT_TRUE(open()->verify_audit_chain().ok);
}

TEST_F(AuditChain, DefaultsUtf8AndNonFinite) {
    auto s = open();
    EXPECT_EQ(s->verify_audit_chain().verified, 0);  // an empty table verifies
    const Json stored = s->record_audit_event({{"description", "bad \xFF byte"}, {"details", {{"x", std::nan("")}}}});
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                    .match(QString::fromStdString(stored["event_uuid"].get<std::string>()))
                    .hasMatch());
    EXPECT_EQ(stored["source"], "RUNTIME");
    EXPECT_EQ(stored["category"], "OPERATOR");
    const auto row = s->db().query_one("SELECT description, details_json, source, success FROM audit_events");
    EXPECT_EQ((*row)["description"], "bad \xEF\xBF\xBD byte");
    EXPECT_EQ((*row)["details_json"], R"({"x":"nan"})");
    EXPECT_EQ((*row)["success"], 1);
    s->record_audit_event({{"action_type", "NO_DETAILS"}});
    EXPECT_EQ(s->db().scalar("SELECT details_json FROM audit_events WHERE id = 2"), "{}");
    // A repeated uuid fails on the unique index and leaves the chain intact.
    Json dup = {{"event_uuid", stored["event_uuid"]}};
    EXPECT_THROW(s->record_audit_event(dup), StorageError);
    s->record_audit_event({{"action_type", "AFTER"}});
    const AuditChainCheck check = s->verify_audit_chain();
    EXPECT_TRUE(check.ok) << check.message;
    EXPECT_EQ(check.verified, 3);
}

TEST_F(AuditChain, RowsOlderThanTheChainAndAnAnchorBuiltAtOpen) {
    {
        auto s = open();
        for (int i = 0; i < 3; ++i)
            s->db().execute("INSERT INTO audit_events(ts_epoch, ts_iso, description) VALUES (1, 't', 'legacy')");
        append(*s, 4);
        // A file from before the anchor: its chain gives it one when opened.
        s->db().execute("DELETE FROM stage4_meta");
    }
    auto s = open();
    AuditChainCheck check = s->verify_audit_chain();
    EXPECT_TRUE(check.ok) << check.message;
    EXPECT_EQ(check.verified, 4);  // the three legacy rows are neither verified nor counted
    s->db().execute("DELETE FROM audit_events WHERE id = 7");
    check = s->verify_audit_chain();
    EXPECT_FALSE(check.ok);
    EXPECT_EQ(check.message, "Cadena interrumpida en evento 7");
}

TEST_F(AuditChain, SizeEstimate) {
    auto s = open();
    EXPECT_EQ(s->audit_size_bytes(), 0);
    s->record_audit_event({{"event_uuid", "u1"}, {"ts_iso", "abc"}, {"description", "\xC3\xB1"}, {"new_value", 5}});
    // 160 + ts_iso 3 + description 1 (characters) + new_value 1 + old_value 0 + details 2
    // + uuid 2 + source 7 + category 8 + prev_hash 0 + event_hash 64.
    EXPECT_EQ(s->audit_size_bytes(), 160 + 3 + 1 + 1 + 2 + 2 + 7 + 8 + 64);
}

TEST_F(AuditChain, TrimByCount) {
    struct Case { int rows; Json maximum; std::int64_t deleted; };
    const Case cases[] = {{1000, 1000, 100}, {899, 1000, 0}, {200, 50, 110}};
    int from = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        auto s = open();
        s->db().execute("DELETE FROM audit_events");
        s->db().execute("DELETE FROM stage4_meta");
        s.reset();
        s = open();
        append(*s, c.rows, from);
        from += c.rows;
        EXPECT_EQ(s->trim_audit(c.maximum), c.deleted);
        EXPECT_EQ(s->audit_count(), c.rows - c.deleted);
        const AuditChainCheck check = s->verify_audit_chain();
        EXPECT_TRUE(check.ok) << check.message;
        EXPECT_EQ(check.verified, c.rows - c.deleted);
    }
}

TEST_F(AuditChain, TrimToBytesAndClockSetBack) {
    auto s = open();
    // Time stamps run backwards (the clock was set back): trims still follow the ids.
    for (int i = 0; i < 1200; ++i) {
        Json e = event_n(i);
        e["ts_epoch"] = 1800000000.0 - i;
        e["description"] = std::string(100, 'd');
        s->record_audit_event(e);
    }
    const std::int64_t before = s->audit_size_bytes();
    ASSERT_GT(before, 200000);
    const std::int64_t deleted = s->trim_audit_to_bytes(200000, 0.9);
    EXPECT_GT(deleted, 0);
    EXPECT_EQ(deleted % 250, 0);
    EXPECT_LE(s->audit_size_bytes(), 180000);
    EXPECT_EQ(s->db().scalar("SELECT MIN(id) FROM audit_events"), deleted + 1);
    const AuditChainCheck check = s->verify_audit_chain();
    EXPECT_TRUE(check.ok) << check.message;
    EXPECT_EQ(check.verified, 1200 - deleted);
    // A maximum below 65536 counts as 65536; a ratio outside 0.5..0.99 is held to it.
    s->trim_audit_to_bytes(10, 5.0);
    EXPECT_LE(s->audit_size_bytes(), static_cast<std::int64_t>(65536 * 0.99));
    EXPECT_TRUE(s->verify_audit_chain().ok);
}

}  // namespace
}  // namespace orva
