// Dataset provider over a temp-dir Stage4Storage filled through its own API:
// - CURRENT_TAGS / TAG_SAMPLES: case-insensitive name order, the row budget, columns in
//   order, own time vs the call's time, a name the table lacks; seeded odd records (keys
//   missing, null or of any kind, a record that is not a map) give the recorded rows over
//   both sources, name lists and budgets;
// - HISTORIAN: historised tags in configured order, the look-back window, per tag the
//   oldest max_rows of the window then the newest max_rows overall, no storage = no rows;
//   seeded random samples (ties, stamps in and out of time order, odd stored types) from
//   the database and from a plain reader give the recorded rows, and the database's trend
//   points are its records converted;
// - ALARM_HISTORY: oldest first, selected tags ignored;
// - other sources and the row budget rules;
// - transport rows: the timestamp, item key, value and value_real rules (one table), fresh
//   uids for tag rows, stable uids for stored historian and alarm rows;
// - AUDIT_TRAIL_LOCAL from a real AuditTrailEngine: the 17 export columns, newest max_rows
//   oldest first, the stored EventUUID as row uid, no rows without the engine.
#include "stage4/dataset_provider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/coerce.h"
#include "core/base/digest.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "core/base/number_text.h"
#include "stage4/audit_trail_engine.h"
#include "stage4/stage4_storage.h"
#include "tests/stage4/data_root.h"

namespace orva {
namespace {

using std::chrono::system_clock;

const system_clock::time_point kNow = system_clock::from_time_t(1714557600);  // 2024-05-01 10:00 UTC
// The same instant as kNow in text form. The two must change together, and the recorded digests
// below depend on them too, since stamps are part of the rows.
const char* const kNowIso = "2024-05-01T10:00:00+00:00";

// Gives the keys in the order the row holds them, not sorted, so a test can check the column order
// as well as the names.
std::vector<std::string> keys_of(const Json& row) {
    std::vector<std::string> keys;
    for (const auto& item : row.items()) keys.push_back(item.key());
    return keys;
}

// Turns one column into text so that numbers and strings compare alike. Each row must hold the
// key, because a const row cannot add it.
std::vector<std::string> column(const std::vector<Json>& rows, const char* key) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(to_text(row[key]));
    return out;
}

// A sample `seconds_ago` before kNow.
SampleRow sample(const std::string& tag, double seconds_ago, double value) {
    // Microseconds keep fractions such as 0.25 s, which whole seconds would lose.
    const auto at = kNow - std::chrono::microseconds(static_cast<std::int64_t>(seconds_ago * 1e6));
    // The epoch and the ISO stamp come from one time point, so they agree. The text value is the
    // number's repr, so 50 is stored as "50.0".
    return SampleRow{tag, epoch_seconds(at), iso_utc(at), py_repr(value), value, "GOOD", "ORVA"};
}

class DatasetProviderTest : public ::testing::Test {
protected:
    // The clock is fixed at kNow before the storage and the provider are built, so windows and
    // stamps of the call's time can be worked out exactly.
    DatasetProviderTest()
        : clock_(std::make_shared<ManualClock>(kNow)), scope_(clock_), project(&tags),
          storage(root.file("data.sqlite3")), provider(project, tags, &storage) {}

    // Fractions of seconds_ago are dropped by the cast, so 5.9 would count as 5.
    Json alarm_event(const std::string& tag, const std::string& type, double seconds_ago) {
        const auto at = kNow - std::chrono::seconds(static_cast<int>(seconds_ago));
        return Json{{"alarm_id", "ALM_" + tag}, {"event_type", type}, {"ts_epoch", epoch_seconds(at)},
                    {"ts_iso", iso_utc(at)}, {"name", "Alta presión"}, {"tag", tag}, {"priority", "HIGH"},
                    {"message", "Presión alta"}, {"value", 7.5}, {"quality", "GOOD"}, {"user_name", "SYSTEM"},
                    {"group", "General"}};
    }

    // The order of these members matters. The root sets the environment before the storage opens
    // its file, and the provider comes last because it refers to the project, the tags and the
    // storage; destruction runs the other way, so it goes first.
    test::DataRoot root;
    std::shared_ptr<ManualClock> clock_;
    ScopedClock scope_;
    TagStore tags;
    HmiProject project;
    Stage4Storage storage;
    DatasetProvider provider;
};

TEST_F(DatasetProviderTest, CurrentTagsAndSamples) {
    // The tags are added out of name order, so the sorted result cannot come from insertion order.
    tags.add("b", "40001", "INT", "MODBUS_TCP", 5, "second", "DEV_1");
    tags.add("A", "%M0.0", "BOOL", "SIM", true, "first");
    tags.add("c");
    // Three states of the time: set, empty and missing. A has its own stamp, and b shows that an
    // empty one falls back to the time of the call.
    tags.meta("A")["timestamp"] = "2024-05-01T08:00:00+00:00";
    tags.meta("b")["timestamp"] = "";
    tags.meta("c").erase("timestamp");

    // The source name is accepted in lower case.
    const auto all = provider.rows("current_tags");
    EXPECT_EQ(column(all, "Tag"), (std::vector<std::string>{"A", "b", "c"}));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(keys_of(all[0]), (std::vector<std::string>{"Timestamp", "Tag", "Address", "Value", "Quality",
                                                          "Driver", "Device", "Description"}));
    EXPECT_EQ(all[0]["Timestamp"], "2024-05-01T08:00:00+00:00");  // the tag's own time
    EXPECT_EQ(all[1]["Timestamp"], kNowIso);                        // never written
    EXPECT_EQ(all[1]["Address"], "40001");
    // The value keeps its JSON type here: the number 5, not the text "5".
    EXPECT_EQ(all[1]["Value"], 5);
    EXPECT_EQ(all[1]["Quality"], "OFFLINE");
    EXPECT_EQ(all[1]["Driver"], "MODBUS_TCP");
    EXPECT_EQ(all[1]["Device"], "DEV_1");
    EXPECT_EQ(all[1]["Description"], "second");
    // An empty source name reads as the current tags. The budget cuts after sorting, so c is the
    // row left out.
    EXPECT_EQ(column(provider.rows("", {}, 60, 2), "Tag"), (std::vector<std::string>{"A", "b"}));

    // TAG_SAMPLES: the call's time for every row; given names in their order.
    const auto sampled = provider.rows("TAG_SAMPLES", {"c", "A", "missing"});
    EXPECT_EQ(column(sampled, "Tag"), (std::vector<std::string>{"c", "A", "missing"}));
    EXPECT_EQ(column(sampled, "Timestamp"), (std::vector<std::string>(3, kNowIso)));
    // A name the table lacks still gives a row, with its name and time filled and the other
    // columns empty, so the result lines up with the names asked for.
    EXPECT_EQ(sampled[2], (Json{{"Timestamp", kNowIso}, {"Tag", "missing"}, {"Address", ""}, {"Value", ""},
                                {"Quality", ""}, {"Driver", ""}, {"Device", ""}, {"Description", ""}}));
}

TEST_F(DatasetProviderTest, RowBudgetAndOtherSources) {
    for (int i = 0; i < 12; ++i) tags.add("T" + std::to_string(100 + i));
    // A budget of 0 does not mean no rows: all 12 come back. A negative budget acts as 1.
    const struct { std::int64_t max_rows; std::size_t expected; } budgets[] = {
        {0, 12}, {-3, 1}, {1, 1}, {5, 5}, {10000, 12}};
    for (const auto& b : budgets) {
        SCOPED_TRACE(b.max_rows);
        EXPECT_EQ(provider.rows("CURRENT_TAGS", {}, 60, b.max_rows).size(), b.expected);
    }
    // An alarm, a sample and a historised tag are stored first, so the empty results below come
    // from the source names and not from a lack of data.
    storage.record_alarm_event(alarm_event("T100", "ACTIVE", 1));
    storage.insert_samples({sample("T100", 1, 1)});
    project.historian_tags = Json{{"T100", Json::object()}};
    // ALARM_EVENTS is not ALARM_HISTORY: it gives no rows even though an alarm is stored.
    for (const char* source : {"TAG_CHANGES", "ALARM_EVENTS", "AUDIT_EVENTS", "PDF"}) {
        SCOPED_TRACE(source);
        EXPECT_TRUE(provider.rows(source).empty());
        EXPECT_TRUE(provider.transport_rows(source).empty());
    }
}

TEST_F(DatasetProviderTest, Historian) {
    project.historian_tags = Json{{"Z", Json::object()}, {"Y", Json::object()}};
    // 5000 samples per tag in the window (Z and Y interleaved), and older ones outside it.
    std::vector<SampleRow> rows;
    // Sample i of Z lies 3000 - i * 0.5 seconds back and that of Y a quarter second later, so the
    // two tags alternate. The last ones are about 500 s old, and all lie inside the 3600 s window.
    for (int i = 0; i < 5000; ++i) {
        rows.push_back(sample("Z", 3000.0 - i * 0.5, i));
        rows.push_back(sample("Y", 3000.0 - i * 0.5 - 0.25, 10000 + i));
    }
    // 3700 s is just past the 60 minute window. The sample of Other, added next, is inside it but
    // its tag is not historised.
    rows.push_back(sample("Z", 3700, -1));
    rows.push_back(sample("Other", 10, -2));
    storage.insert_samples(rows);

    const auto got = provider.rows("HISTORIAN", {}, 60, 100);
    // Each tag gives its 100 oldest of the window; the result keeps the newest 100 of those.
    ASSERT_EQ(got.size(), 100u);
    EXPECT_EQ(keys_of(got[0]), (std::vector<std::string>{"Timestamp", "Tag", "Value", "ValueReal", "Quality"}));
    // The 200 candidates are Z 0 to 99 and Y 10000 to 10099, alternating in time. The newest 100
    // are i = 50 to 99 of both, so Z 50 comes first, at 3000 - 25 = 2975 s back, and Y 10099 comes
    // last.
    EXPECT_EQ(got.front()["Tag"], "Z");
    EXPECT_EQ(got.front()["Value"], "50.0");
    EXPECT_EQ(got.front()["ValueReal"], 50.0);
    EXPECT_EQ(got.front()["Quality"], "GOOD");
    EXPECT_EQ(got.back()["Tag"], "Y");
    EXPECT_EQ(got.back()["Value"], "10099.0");
    EXPECT_EQ(got.front()["Timestamp"], iso_utc(kNow - std::chrono::seconds(2975)));
    // Strictly rising stamps also show that the rows of the two tags are merged by time and not
    // listed tag by tag.
    for (std::size_t i = 1; i < got.size(); ++i)
        EXPECT_LT(got[i - 1]["Timestamp"].get<std::string>(), got[i]["Timestamp"].get<std::string>());

    // A short look-back; given tags in their order, equal times keep that order.
    storage.insert_samples({sample("Y", 30, 1), sample("Z", 30, 2), sample("Z", 40, 3)});
    // The window is 60 s, so only the three new samples count. Z at 40 s comes first, then the tie
    // at 30 s in the order of the tags asked for; the second Y adds no rows.
    EXPECT_EQ(column(provider.rows("HISTORIAN", {"Y", "Z", "Y"}, 1.0), "Value"),
              (std::vector<std::string>{"3.0", "1.0", "2.0"}));
    EXPECT_EQ(column(provider.rows("HISTORIAN", {"Z", "Y"}, 1.0), "Value"),
              (std::vector<std::string>{"3.0", "2.0", "1.0"}));
    EXPECT_EQ(column(provider.rows("HISTORIAN", {"Other"}, 0.0), "Value"), std::vector<std::string>{});  // 0.6 s window
    // 0.2 minutes is 12 s, which reaches the sample 10 s back. A tag asked for by name needs no
    // entry in historian_tags.
    EXPECT_EQ(column(provider.rows("HISTORIAN", {"Other"}, 0.2), "Value"), (std::vector<std::string>{"-2.0"}));

    // The storage pointer may be null; the stored sources then answer with no rows.
    DatasetProvider without_storage(project, tags, nullptr);
    EXPECT_TRUE(without_storage.rows("HISTORIAN").empty());
    EXPECT_TRUE(without_storage.rows("ALARM_HISTORY").empty());
}

TEST_F(DatasetProviderTest, AlarmHistoryOldestFirst) {
    storage.record_alarm_event(alarm_event("P0", "ACTIVE", 300));
    storage.record_alarm_event(alarm_event("P1", "ACTIVE", 200));
    storage.record_alarm_event(alarm_event("P2", "ACK", 100));
    // The selected tags are ignored; the newest max_rows events come oldest first.
    const auto rows = provider.rows("ALARM_HISTORY", {"OTHER_TAG"}, 0.01, 2);
    EXPECT_EQ(column(rows, "Tag"), (std::vector<std::string>{"P1", "P2"}));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(keys_of(rows[0]), (std::vector<std::string>{"Timestamp", "Event", "Priority", "Name", "Tag", "Value",
                                                           "Quality", "Message", "User"}));
    // The alarm was recorded with the number 7.5 and comes back with the text "7.5".
    EXPECT_EQ(rows[1], (Json{{"Timestamp", iso_utc(kNow - std::chrono::seconds(100))}, {"Event", "ACK"},
                             {"Priority", "HIGH"}, {"Name", "Alta presión"}, {"Tag", "P2"}, {"Value", "7.5"},
                             {"Quality", "GOOD"}, {"Message", "Presión alta"}, {"User", "SYSTEM"}}));
    EXPECT_EQ(provider.rows("ALARM_HISTORY").size(), 3u);
}

TEST_F(DatasetProviderTest, TransportRowRules) {
    const double inf = std::numeric_limits<double>::infinity();
    // The value goes by presence, in the order Value, NewValue, Message, so an empty Value still
    // wins over NewValue 5. The item key goes by content instead: an empty Tag passes on to Name,
    // and "item" is the last resort. The time is Timestamp, else Date and Time joined by T, else
    // Date alone, else the time of the call. A value that reads as no number has a null
    // value_real, and true counts as 1.0.
    const struct {
        const char* what;
        Json row;
        const char* timestamp;
        const char* item_key;
        Json value;
        Json value_real;
        const char* quality;
    } cases[] = {
        {"numeric value", Json{{"Timestamp", "T1"}, {"Tag", "A"}, {"Value", 12}, {"Quality", "GOOD"}}, "T1", "A", 12,
         12.0, "GOOD"},
        {"text value", Json{{"Timestamp", "T1"}, {"Tag", "A"}, {"Value", "abc"}}, "T1", "A", "abc", nullptr, ""},
        {"infinite text", Json{{"Timestamp", "T1"}, {"Tag", "A"}, {"Value", "inf"}}, "T1", "A", "inf", inf, ""},
        {"new value", Json{{"Date", "2024-05-01"}, {"Time", "10:00:00.000"}, {"Action", "SET_BIT"}, {"NewValue", true}},
         "2024-05-01T10:00:00.000", "SET_BIT", true, 1.0, ""},
        {"empty Value wins over NewValue", Json{{"Timestamp", "T"}, {"Value", ""}, {"NewValue", 5}}, "T", "item", "", nullptr,
         ""},
        {"message", Json{{"Timestamp", "T2"}, {"Event", "ACTIVE"}, {"Message", "7"}}, "T2", "ACTIVE", "7", 7.0, ""},
        {"name before action", Json{{"Timestamp", "T2"}, {"Tag", ""}, {"Name", "N"}, {"Action", "A"}}, "T2", "N", "", nullptr,
         ""},
        {"date only", Json{{"Date", "2024-05-01"}, {"Time", ""}}, "2024-05-01", "item", "", nullptr, ""},
        {"nothing at all", Json::object(), kNowIso, "item", "", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A static call, so the rules are tested on hand-made rows without any storage or tags.
        const Json t = DatasetProvider::transport_row(c.row, "AUDIT_TRAIL_LOCAL");
        EXPECT_EQ(keys_of(t), (std::vector<std::string>{"row_uid", "timestamp", "item_key", "value", "value_real",
                                                         "quality", "payload"}));
        EXPECT_EQ(t["timestamp"], c.timestamp);
        EXPECT_EQ(t["item_key"], c.item_key);
        EXPECT_EQ(t["value"], c.value);
        EXPECT_EQ(t["value_real"], c.value_real);
        EXPECT_EQ(t["quality"], c.quality);
        // The payload carries the whole source row unchanged, including fields the other columns
        // were picked from.
        EXPECT_EQ(t["payload"], c.row);
        // These rows hold no EventUUID, so a uid is made: 36 characters is the text form of a
        // UUID, 32 hex digits and 4 hyphens.
        EXPECT_EQ(t["row_uid"].get<std::string>().size(), 36u);
    }
    // A stored EventUUID is taken as it stands, with no check of its form.
    EXPECT_EQ(DatasetProvider::transport_row(Json{{"EventUUID", "abc-1"}}, "AUDIT_TRAIL_LOCAL")["row_uid"], "abc-1");
}

TEST_F(DatasetProviderTest, RowUids) {
    tags.add("A");
    project.historian_tags = Json{{"A", Json::object()}};
    storage.insert_samples({sample("A", 20, 1), sample("A", 10, 2)});
    // Two events of one tag at the same time stamp stay apart.
    storage.record_alarm_event(alarm_event("A", "ACTIVE", 5));
    // Only the event type differs from the one before, so tag and time alone would not be enough
    // to tell the two rows apart.
    storage.record_alarm_event(alarm_event("A", "ACK", 5));
    // Tag rows: a fresh uid at every call.
    EXPECT_NE(provider.transport_rows("CURRENT_TAGS")[0]["row_uid"], provider.transport_rows("CURRENT_TAGS")[0]["row_uid"]);
    // Stored rows: the same uid at every call, distinct per row and per source.
    for (const char* source : {"HISTORIAN", "ALARM_HISTORY"}) {
        SCOPED_TRACE(source);
        const auto first = provider.transport_rows(source);
        const auto second = provider.transport_rows(source);
        ASSERT_EQ(first.size(), 2u);
        EXPECT_EQ(first[0]["row_uid"], second[0]["row_uid"]);
        EXPECT_EQ(first[1]["row_uid"], second[1]["row_uid"]);
        EXPECT_NE(first[0]["row_uid"], first[1]["row_uid"]);
        EXPECT_EQ(first[0]["row_uid"].get<std::string>().size(), 36u);
        // Transport rows keep the order of rows(), so index 0 is the same record in both.
        EXPECT_EQ(first[0]["payload"], provider.rows(source)[0]);
    }
    EXPECT_NE(provider.transport_rows("HISTORIAN")[0]["row_uid"], provider.transport_rows("ALARM_HISTORY")[0]["row_uid"]);
    const auto historian = provider.transport_rows("HISTORIAN");
    EXPECT_EQ(historian[0]["item_key"], "A");
    // The stored text goes out as the value, while value_real carries the number beside it.
    EXPECT_EQ(historian[0]["value"], "1.0");
    EXPECT_EQ(historian[0]["value_real"], 1.0);
    EXPECT_EQ(historian[0]["quality"], "GOOD");
    EXPECT_EQ(historian[0]["timestamp"], iso_utc(kNow - std::chrono::seconds(20)));
}

TEST_F(DatasetProviderTest, AuditTrailLocalFromTheAuditEngine) {
    // Held by pointer so that the test can destroy the engine while providers still refer to it,
    // at the end.
    auto audit = std::make_unique<AuditTrailEngine>(&storage, Json{{"enabled", true}, {"log_all_actions", true}});
    // The ASSERT inside returns from this lambda only: a failed record is reported, but the test
    // goes on.
    const auto record = [&](const std::string& type, const std::string& user, const std::string& tag,
                            Json new_value, bool success) {
        AuditAction a;
        a.action_type = type;
        a.user_name = user;
        a.description = type + " " + tag;
        a.tag = tag;
        a.new_value = std::move(new_value);
        a.success = success;
        ASSERT_TRUE(audit->record_action(a));
    };
    record("SET_BIT", "ana", "Bomba", 1, true);
    record("LOGIN", "luis", "", nullptr, true);
    // The failed action is the one whose Result must read ERROR below.
    record("WRITE_VALUE", "luis", "Nivel", 7.5, false);
    EXPECT_TRUE(provider.rows("AUDIT_TRAIL_LOCAL").empty());  // no audit engine yet

    provider.set_audit_engine(audit.get());
    // The newest max_rows events, oldest first; the tags and the look-back are not used.
    const auto rows = provider.rows("audit_trail_local", {"Bomba"}, 0.01, 2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(keys_of(rows[0]),
              (std::vector<std::string>{"Timestamp", "Date", "Time", "User", "Action", "Description", "Object", "Screen",
                                        "Tag", "OldValue", "NewValue", "Result", "EventUUID", "SessionID", "Source",
                                        "Category", "Hash"}));
    EXPECT_EQ(column(rows, "Action"), (std::vector<std::string>{"LOGIN", "WRITE_VALUE"}));
    EXPECT_EQ(column(rows, "Result"), (std::vector<std::string>{"OK", "ERROR"}));
    // The provider hands on the engine's own export rows, so a column changed in the engine shows
    // up here as well.
    EXPECT_EQ(rows, audit->audit_csv_rows(2));
    EXPECT_EQ(provider.rows("AUDIT_TRAIL_LOCAL").size(), 3u);

    // Transport rows: the stored EventUUID, the tag else the action as item key, NewValue.
    const auto transport = provider.transport_rows("AUDIT_TRAIL_LOCAL", {}, 60, 2);
    ASSERT_EQ(transport.size(), 2u);
    EXPECT_EQ(transport[0]["row_uid"], rows[0]["EventUUID"]);
    EXPECT_EQ(transport[0]["row_uid"].get<std::string>().size(), 36u);
    // The login was recorded with an empty tag, so the action takes its place as item key; the
    // next row has a tag and uses it.
    EXPECT_EQ(transport[0]["item_key"], "LOGIN");
    EXPECT_EQ(transport[1]["item_key"], "Nivel");
    EXPECT_EQ(transport[1]["value"], rows[1]["NewValue"]);
    EXPECT_EQ(transport[1]["value_real"], 7.5);
    EXPECT_EQ(transport[1]["timestamp"], rows[1]["Timestamp"]);
    // The export has no Quality column, so the field is present but empty.
    EXPECT_EQ(transport[1]["quality"], "");
    EXPECT_EQ(transport[1]["payload"], rows[1]);
    EXPECT_EQ(provider.transport_rows("AUDIT_TRAIL_LOCAL", {}, 60, 2)[1]["row_uid"], transport[1]["row_uid"]);

    // The constructor takes the engine too; a destroyed engine is forgotten.
    DatasetProvider own(project, tags, &storage, audit.get());
    EXPECT_EQ(own.rows("AUDIT_TRAIL_LOCAL").size(), 3u);
    // One provider got the engine from its setter, the other from its constructor, and nobody
    // tells either of them that it is gone. Both must notice it themselves and answer with no
    // rows.
    audit.reset();
    EXPECT_TRUE(own.rows("AUDIT_TRAIL_LOCAL").empty());
    EXPECT_TRUE(provider.transport_rows("AUDIT_TRAIL_LOCAL").empty());
}

// Seeded random samples; ties of time and stamp, stamps that disagree with the time, and
// every value kind a sample can hold.
class RandomSamples {
public:
    // The same seed gives the same sequence on every platform, as the standard fixes this
    // generator's output. The digests rest on the number and order of the picks: one pick more or
    // less changes every value after it.
    explicit RandomSamples(std::uint64_t seed) : rng_(seed) {}
    // The remainder is used because the results of the standard distributions may differ between
    // libraries. n must not be 0.
    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

    SampleRow row(const std::vector<std::string>& names) {
        // One sample in eight falls on a whole minute, 0 to 4 minutes back, which makes ties. The
        // others lie on a 0.01 s grid from 30 s in the future to almost 3970 s back, so both ends
        // of a 60 minute window are crossed.
        const double seconds_ago = pick(8) == 0 ? static_cast<double>(pick(5)) * 60.0 : pick(400000) * 0.01 - 30.0;
        const auto at = kNow - std::chrono::microseconds(static_cast<std::int64_t>(seconds_ago * 1e6));
        SampleRow row{names[pick(names.size())], epoch_seconds(at), iso_utc(at), std::nullopt, std::nullopt, "", "ORVA"};
        // The stamp moves up to two hours earlier while the epoch stays, so ordering by stamp and
        // ordering by time give different results.
        if (pick(10) == 0) row.ts_iso = iso_utc(at - std::chrono::seconds(pick(7200)));  // not the sample's time
        // Replaces whatever the line before chose, with either no stamp or one shared by many
        // samples.
        if (pick(25) == 0) row.ts_iso = pick(2) ? "" : "2024-05-01T09:30:00+00:00";
        // Steps of one eighth from -100 to 150 are exact in binary, so the text form is short and
        // exact.
        const double value = static_cast<double>(pick(2001)) / 8.0 - 100.0;
        static const char* const texts[] = {"", "abc", "ON", "Presión ñ", "1e3", "nan"};
        // One sample in six has no text and one in six an odd one. The real value below is drawn
        // separately, so either can be missing while the other is there, or the two can disagree.
        switch (pick(6)) {
        case 0: break;
        case 1: row.value_text = texts[pick(6)]; break;
        default: row.value_text = py_repr(value);
        }
        static const double reals[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                       -0.0, 1e300};
        switch (pick(6)) {
        case 0: break;
        case 1: row.value_real = reals[pick(4)]; break;
        default: row.value_real = value;
        }
        // GOOD is listed twice so that it comes up in two picks out of five.
        static const char* const qualities[] = {"GOOD", "GOOD", "BAD", "", "UNCERTAIN"};
        row.quality = qualities[pick(5)];
        return row;
    }

    Json value() {
        // Parsed once and shared by all calls. The pool mixes kinds on purpose: non-finite
        // numbers, a whole number above the signed 64-bit range, text that looks like a stamp, a
        // list and a map.
        static const Json pool = parse_json(R"([null, true, 0, -3, 2.5, -0.0, 1e300, NaN, Infinity,
            18446744073709551615, "", "x", "2024-05-01T09:59:00+00:00", "Ünï", [1], {"a": 1}])");
        return pool[pick(pool.size())];
    }

private:
    std::mt19937_64 rng_;
};

std::string digest_of(const std::vector<Json>& rows) {
    std::string text;
    for (const Json& row : rows) text += write_json(row) + "\n";
    // The closing mark separates the calls: without it, a row moving from the end of one result to
    // the start of the next would leave the digest unchanged, and an empty result would add
    // nothing.
    return text + "--\n";
}

// The historian rows over every call shape, one digest.
std::string historian_digest(DatasetProvider& provider) {
    // The empty selection means the project's historised tags. The others cover a repeated name, a
    // name without samples and an order unlike the stored one. With 8 look-backs and 6 budgets
    // this makes 5 * 8 * 6 = 240 calls.
    const std::vector<std::vector<std::string>> selections = {
        {}, {"T2", "T5", "T2"}, {"Línea·Ñ", "T0"}, {"missing"}, {"T6", "T5", "T4", "T3", "T2", "T1", "T0"}};
    const double lookbacks[] = {60.0, 0.5, 0.0, -5.0, 1e9, std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity(), 7.25};
    const std::int64_t budgets[] = {0, 1, 7, 100, 10000, -4};
    Sha256 digest;
    for (const auto& tags : selections)
        for (const double lookback : lookbacks)
            for (const std::int64_t budget : budgets) digest.update(digest_of(provider.rows("HISTORIAN", tags, lookback, budget)));
    // Transport rows can go into a digest only because the uids of historian rows are the same at
    // every call; tag rows get fresh ones.
    std::vector<Json> transport = provider.transport_rows("HISTORIAN", {}, 60.0, 500);
    digest.update(digest_of(transport));
    return digest.hex();
}

TEST_F(DatasetProviderTest, HistorianRandomSamplesGiveTheRecordedRows) {
    const std::vector<std::string> names = {"T0", "T1", "T2", "T3", "T4", "T5", "T6", "Línea·Ñ"};
    // Five of the eight names are historised, in an order that is not sorted, so the empty
    // selection has to follow the configuration.
    project.historian_tags = Json{{"T3", Json::object()}, {"T1", Json::object()}, {"Línea·Ñ", Json::object()},
                                  {"T0", Json::object()}, {"T5", Json::object()}};
    RandomSamples random(20261228);
    std::vector<SampleRow> rows;
    for (int i = 0; i < 4000; ++i) rows.push_back(random.row(names));
    storage.insert_samples(rows);
    // Stored types the writer never gives (another program's rows).
    const double epoch = epoch_seconds(kNow) - 5.0;
    // Inserted with SQL because a SampleRow cannot hold these types. Two T1 rows share one time, 5
    // s before kNow, and the T3 row is a second older, so they fall into the windows used below.
    storage.db().execute("INSERT INTO historian_samples(tag, ts_epoch, ts_iso, value_text, value_real, quality) "
                         "VALUES ('T1', ?, 5, 12, 'abc', 'GOOD'), ('T1', ?, X'41', X'42', 3, ''), "
                         "('T3', ?, 2.5, NULL, '7', 'BAD')",
                         {epoch, epoch, epoch - 1.0});
    // The database's cells are the default conversion of its records.
    const auto cells_text = [](const std::vector<std::vector<SampleCells>>& all) {
        // Text is compared instead of the values because NaN is not equal to itself, which would
        // make identical results look different.
        std::string text;
        for (const auto& cells : all) {
            for (const SampleCells& c : cells)
                text += c.stamp + "|" + write_json(c.value) + "|" + write_json(c.value_real) + "|" +
                        write_json(c.quality) + ";";
            // Ends the list of each name, so a sample given to the wrong name changes the text
            // even if the overall order stays.
            text += "\n";
        }
        return text;
    };
    // A repeated and an unknown name check that the answer has one list per name asked, by
    // position.
    const std::vector<std::string> asked = {"T3", "missing", "T1", "Línea·Ñ", "T3"};
    const double now = epoch_seconds(kNow);
    const std::optional<double> nan = std::numeric_limits<double>::quiet_NaN();
    // An absent bound and a NaN bound are separate cases, and both have to behave alike in the two
    // implementations.
    const std::optional<double> windows[][2] = {
        {now - 3600.0, now}, {std::nullopt, std::nullopt}, {nan, now - 100.0}, {now - 50.0, nan}};
    for (const auto& window : windows)
        for (const int limit : {0, 1, 40, 5000}) {
            const auto direct = storage.query_sample_cells(asked, window[0], window[1], limit);
            // Naming the base class switches off virtual dispatch, so this runs the general
            // conversion of HistorianReader on the same storage, as the reference for the
            // storage's own version.
            EXPECT_EQ(cells_text(direct), cells_text(storage.HistorianReader::query_sample_cells(asked, window[0],
                                                                                                   window[1], limit)));
            ASSERT_EQ(direct.size(), asked.size());
        }
    // Shows that the digest below covers a good number of rows and not a run of empty answers.
    EXPECT_GT(provider.rows("HISTORIAN", {}, 60.0, 10000).size(), 1500u);
    // A recorded result: it shows that some row changed, but not which. It depends on the seed,
    // the order of the picks, kNow and the JSON text form.
    EXPECT_EQ(historian_digest(provider), "93e8d3b7284ee45ee91fcaf45285e78378223f289889399fbbdecf25b1c65054");
}

// The database's trend points, read from its rows, are the default conversion of its
// records over every bound shape, limit and window end; odd stored kinds included (text and
// bytes times, text numbers, null and non-finite values, ties, rows out of time order).
TEST_F(DatasetProviderTest, HistorianRandomSamplesGiveTheSameTrendPointsFromRowsAsFromRecords) {
    const std::vector<std::string> names = {"T0", "T1", "T2", "T3", "Línea·Ñ"};
    RandomSamples random(20261229);
    std::vector<SampleRow> rows;
    for (int i = 0; i < 3000; ++i) rows.push_back(random.row(names));
    storage.insert_samples(rows);
    const double now = epoch_seconds(kNow);
    // Eight rows that SampleRow cannot express: two T1 times that are text or bytes, then values
    // given as padded text, plain words, an exponent, infinity or bytes, and one row with neither
    // value.
    storage.db().execute("INSERT INTO historian_samples(tag, ts_epoch, ts_iso, value_text, value_real, quality) "
                         "VALUES ('T1', 'late', '', '5', 5, ''), ('T1', X'31', '', NULL, 2, ''), "
                         "('T3', ?, '', ' 12 ', NULL, ''), ('T3', ?, '', 'abc', '7', ''), "
                         "('T3', ?, '', '1e3', 'x', ''), ('T3', ?, '', NULL, NULL, ''), "
                         "('T1', ?, '', 'inf', NULL, ''), ('T1', ?, '', '2', X'33', '')",
                         {now - 5.0, now - 5.0, now - 6.0, now - 7.0, now - 8.0, now - 9.0});
    const auto text = [](const std::vector<std::vector<SamplePoint>>& all) {
        std::string out;
        for (const auto& points : all) {
            for (const SamplePoint& p : points)
                out += py_repr(p.stored) + "|" + py_repr(p.t) + "|" + py_repr(p.v) + (p.drawable ? "|y;" : "|n;");
            out += "\n";
        }
        return out;
    };
    const std::vector<std::string> asked = {"T3", "missing", "T1", "Línea·Ñ", "T3"};
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // The last two windows are a reversed one and an unbounded one written with infinities.
    const std::optional<double> windows[][2] = {{now - 3600.0, now}, {std::nullopt, std::nullopt}, {nan, now - 100.0},
                                                {now - 50.0, nan},   {now, now - 3600.0},         {-inf, inf}};
    std::size_t drawable = 0, not_drawable = 0, no_time = 0;
    for (const auto& window : windows)
        for (const int limit : {-1, 0, 1, 40, 5000})
            for (const SampleWindow end : {SampleWindow::Oldest, SampleWindow::Newest}) {
                const auto direct = storage.query_sample_points(asked, window[0], window[1], limit, end);
                ASSERT_EQ(direct.size(), asked.size());
                // The qualified call again runs the base class version, here over 6 windows, 5
                // limits and both ends: 60 comparisons.
                EXPECT_EQ(text(direct), text(storage.HistorianReader::query_sample_points(asked, window[0], window[1],
                                                                                        limit, end)));
                for (const auto& points : direct)
                    for (const SamplePoint& p : points) {
                        // The conditional yields the counter itself, so the increment goes to the
                        // one chosen.
                        ++(p.drawable ? drawable : not_drawable);
                        // A row time that is no number is held as NaN; the test adds 1 for each
                        // such point.
                        no_time += std::isnan(p.stored);
                    }
            }
    // These floors make sure that points of all three kinds really took part in the comparison. A
    // sample is counted once per call that returns it, so the totals exceed the 3000 rows stored.
    EXPECT_GT(drawable, 10000u);
    EXPECT_GT(not_drawable, 100u);
    EXPECT_GT(no_time, 0u);
}

TEST_F(DatasetProviderTest, HistorianSamplesInTimeOrderGiveTheRecordedRows) {
    // Stamps that follow the time, on a coarse grid: many ties within a tag and across tags.
    const std::vector<std::string> names = {"T0", "T1", "T2", "T3", "T4", "T5", "T6", "Línea·Ñ"};
    project.historian_tags = Json{{"T3", Json::object()}, {"T1", Json::object()}, {"Línea·Ñ", Json::object()},
                                  {"T0", Json::object()}, {"T5", Json::object()}};
    RandomSamples random(99);
    std::vector<SampleRow> rows;
    for (int i = 0; i < 4000; ++i) {
        // The full random row is still drawn and only its times are replaced below, so the odd
        // values and qualities stay in the mix.
        SampleRow row = random.row(names);
        // Whole seconds up to 3699 back: 4000 samples on 3700 places must share times, and the
        // oldest can fall outside the 3600 s window.
        const auto at = kNow - std::chrono::seconds(random.pick(3700));
        row.ts_epoch = epoch_seconds(at);
        row.ts_iso = iso_utc(at);
        rows.push_back(std::move(row));
    }
    storage.insert_samples(rows);
    EXPECT_EQ(historian_digest(provider), "530ce51d8733876419885721bf1300349f7f8d99c6bb064442b6e18fbbcfcfe4");
}

// Seeded odd tag records: each column key missing, null or any value kind, keys in any order,
// extra keys, a record that is not a map; every call shape of both tag sources gives the
// recorded rows.
TEST_F(DatasetProviderTest, TagRowsFromOddRecordsGiveTheRecordedRows) {
    RandomSamples random(55);
    // The first seven are tag record keys; the last four are extra. "Value" differs from "value"
    // only in case and must not be taken for it.
    const char* const keys[] = {"address", "value", "quality", "driver", "device_id", "description", "timestamp",
                                "type", "error", "Value", "time"};
    static const char* const stamps[] = {"", "2024-05-01T09:59:00+00:00", "x"};
    std::vector<std::string> names;
    for (int i = 0; i < 60; ++i) {
        // The first three stems differ only in case, so names such as Tag1 and TAG1 put the
        // case-insensitive order to the test.
        static const char* const stems[] = {"Tag", "tag", "TAG", "Línea·Ñ", "b", "A", "z", "Z_"};
        // Two picks in one expression have no set order: the number is picked first.
        const std::size_t number = random.pick(30);
        const std::string name = stems[random.pick(8)] + std::to_string(number);
        // A name drawn twice is refused and skipped, so fewer than 60 tags may result; the counter
        // i still moves on.
        if (!tags.add(name, "4" + std::to_string(i), "INT", "MODBUS_TCP", i, "d" + std::to_string(i),
                      "DEV_" + std::to_string(i % 3)))
            continue;
        names.push_back(name);
        // A reference into the table, so assigning to it replaces the tag's stored record itself.
        Json& record = tags.meta(name);
        // About one record in twenty is a list or plain text instead of a map, and its tag must
        // still give a row.
        if (random.pick(20) == 0) {
            record = random.pick(2) ? Json::array({1, 2}) : Json("text");
            continue;
        }
        Json rebuilt = Json::object();
        std::vector<std::size_t> order(std::size(keys));
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        // Shuffles the key order by hand with pick, because the result of std::shuffle may differ
        // between standard libraries and the digest must not.
        for (std::size_t k = order.size(); k > 1; --k) std::swap(order[k - 1], order[random.pick(k)]);
        for (const std::size_t k : order) {
            const std::string key = keys[k];
            switch (random.pick(5)) {
            case 0: break;                                              // missing
            case 1: rebuilt[key] = nullptr; break;                      // null
            // The check is needed because extra keys may be absent from the record, and reading
            // them with [] would add them as null.
            case 2: if (record.contains(key)) rebuilt[key] = record[key]; break;  // as the table wrote it
            case 3: rebuilt[key] = key == "timestamp" ? Json(stamps[random.pick(3)]) : random.value(); break;
            default: rebuilt[key] = random.value();
            }
        }
        // Assigned only after the loop, since the old record is still read there.
        record = std::move(rebuilt);
    }
    // Also guarantees that names[3] exists for the selections below.
    ASSERT_GT(names.size(), 40u);
    // A repeated, an unknown and an empty name in one selection, then spellings that differ only
    // in case or by a leading space.
    const std::vector<std::vector<std::string>> selections = {
        {}, {names[3], "missing", names[3], names[0], ""}, {"Tag1", "tag1", "TAG1", " Tag1"}, {names.back()}};
    const std::int64_t budgets[] = {0, 1, 7, 10000, -4};
    Sha256 digest;
    // The empty and the lower-case source stand for CURRENT_TAGS, so their rows are part of the
    // digest as well: 4 sources, 4 selections and 5 budgets make 80 calls.
    for (const char* source : {"CURRENT_TAGS", "TAG_SAMPLES", "", "current_tags"})
        for (const auto& selection : selections)
            for (const std::int64_t budget : budgets)
                digest.update(digest_of(provider.rows(source, selection, 60.0, budget)));
    const auto all = provider.rows("CURRENT_TAGS");
    // No record, however odd, may make its tag disappear.
    ASSERT_EQ(all.size(), names.size());
    EXPECT_EQ(digest.hex(), "efd3e95ca1353018de13b462d13d51f4aa1d05cdbb739f33dcfc213d4aada524");
}

// Answers canned samples of any shape, the window's first `limit` per tag.
class CannedReader : public HistorianReader {
public:
    std::vector<Json> query_alarm_history(const AlarmHistoryQuery&) override { return {}; }
    // Only this sample query is overridden, so requests for cells or points run the defaults of
    // HistorianReader. The time bounds are ignored, so the samples come back whatever the
    // look-back.
    std::map<std::string, std::vector<Json>> query_samples(const std::vector<std::string>& tags,
                                                           std::optional<double>, std::optional<double>,
                                                           int limit) override {
        std::map<std::string, std::vector<Json>> out;
        for (const auto& tag : tags) {
            const auto found = samples.find(tag);
            // A tag without samples is left out of the map altogether, not entered with an empty
            // list.
            if (found == samples.end()) continue;
            const auto& all = found->second;
            // A negative limit is raised to 0 and a large one lowered to the size, so the end
            // iterator stays inside the list.
            out[tag].assign(all.begin(), all.begin() + std::min(static_cast<std::ptrdiff_t>(all.size()),
                                                                   static_cast<std::ptrdiff_t>(std::max(limit, 0))));
        }
        return out;
    }
    std::map<std::string, std::vector<Json>> samples;
};

TEST_F(DatasetProviderTest, HistorianRowsFromAPlainReaderGiveTheRecordedRows) {
    RandomSamples random(7);
    CannedReader reader;
    const char* const keys[] = {"tag", "ts_epoch", "ts_iso", "value_text", "value_real", "quality", "extra"};
    for (const char* name : {"T0", "T2", "T5", "Línea·Ñ", "T6"})
        for (int i = 0; i < 300; ++i) {
            Json sample = Json::object();
            for (const char* key : keys)
                if (random.pick(7) != 0) sample[key] = random.value();
            // Two samples in three get a real stamp from the last 90 s, which gives many ties
            // among 300 samples; the rest keep a random kind of stamp or none.
            if (random.pick(3) != 0) sample["ts_iso"] = iso_utc(kNow - std::chrono::seconds(random.pick(90)));
            reader.samples[name].push_back(std::move(sample));
        }
    // The name "absent" has no samples, while T2 and T6 have samples but are not historised.
    project.historian_tags = Json{{"T5", Json::object()}, {"T0", Json::object()}, {"absent", Json::object()}};
    DatasetProvider plain(project, tags, &reader);
    // Each tag has 300 samples, so more than 300 rows means that both T5 and T0 contributed.
    EXPECT_GT(plain.rows("HISTORIAN", {}, 60.0, 10000).size(), 300u);
    // The same call shapes as for the database, but every row comes through the default
    // conversion, so a change there alone shows up here.
    EXPECT_EQ(historian_digest(plain), "67ac74a34ccca10686b37970182cf09db0ac265ff834dcbf3ac1b2dbd47009d6");
}

}  // namespace
}  // namespace orva
