// Dataset provider:
// - CURRENT_TAGS / TAG_SAMPLES: case-insensitive name order, the row budget, columns in
//   order, own time vs the call's time, a name the table lacks;
// - HISTORIAN: historised tags in configured order, the window asked of the storage, per
//   tag oldest samples then the newest max_rows overall, no storage = no rows;
// - ALARM_HISTORY: oldest first, selected tags ignored;
// - other sources and the row budget rules;
// - transport rows: the timestamp, item key, value and value_real rules (one table), fresh
//   uids for tag rows, stable uids for stored historian and alarm rows.
#include "stage4/dataset_provider.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/coerce.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "tests/support/fake_engines.h"

namespace orva {
namespace {

using std::chrono::system_clock;

const system_clock::time_point kNow = system_clock::from_time_t(1714557600);  // 2024-05-01 10:00 UTC
const char* const kNowIso = "2024-05-01T10:00:00+00:00";

std::vector<std::string> keys_of(const Json& row) {
    std::vector<std::string> keys;
    for (const auto& item : row.items()) keys.push_back(item.key());
    return keys;
}

std::vector<std::string> column(const std::vector<Json>& rows, const char* key) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(to_text(row[key]));
    return out;
}

Json sample(const std::string& tag, int second, double value) {
    char iso[64];
    std::snprintf(iso, sizeof iso, "2024-05-01T09:%02d:%02d+00:00", second / 60, second % 60);
    return Json{{"tag", tag}, {"ts_epoch", 1714554000.0 + second}, {"ts_iso", iso},
                {"value_text", std::to_string(static_cast<int>(value)) + ".0"}, {"value_real", value},
                {"quality", "GOOD"}, {"source", "ORVA"}};
}

class DatasetProviderTest : public ::testing::Test {
protected:
    DatasetProviderTest()
        : clock_(std::make_shared<ManualClock>(kNow)), scope_(clock_), project(&tags),
          provider(project, tags, &storage) {}

    std::shared_ptr<ManualClock> clock_;
    ScopedClock scope_;
    TagStore tags;
    HmiProject project;
    test::FakeHistorian storage;
    DatasetProvider provider;
};

TEST_F(DatasetProviderTest, CurrentTagsAndSamples) {
    tags.add("b", "40001", "INT", "MODBUS_TCP", 5, "second", "DEV_1");
    tags.add("A", "%M0.0", "BOOL", "SIM", true, "first");
    tags.add("c");
    tags.meta("A")["timestamp"] = "2024-05-01T08:00:00+00:00";
    tags.meta("b")["timestamp"] = "";
    tags.meta("c").erase("timestamp");

    const auto all = provider.rows("current_tags");
    EXPECT_EQ(column(all, "Tag"), (std::vector<std::string>{"A", "b", "c"}));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(keys_of(all[0]), (std::vector<std::string>{"Timestamp", "Tag", "Address", "Value", "Quality",
                                                          "Driver", "Device", "Description"}));
    EXPECT_EQ(all[0]["Timestamp"], "2024-05-01T08:00:00+00:00");  // the tag's own time
    EXPECT_EQ(all[1]["Timestamp"], kNowIso);                        // never written
    EXPECT_EQ(all[1]["Address"], "40001");
    EXPECT_EQ(all[1]["Value"], 5);
    EXPECT_EQ(all[1]["Quality"], "OFFLINE");
    EXPECT_EQ(all[1]["Driver"], "MODBUS_TCP");
    EXPECT_EQ(all[1]["Device"], "DEV_1");
    EXPECT_EQ(all[1]["Description"], "second");
    EXPECT_EQ(column(provider.rows("", {}, 60, 2), "Tag"), (std::vector<std::string>{"A", "b"}));

    // TAG_SAMPLES: the call's time for every row; given names in their order.
    const auto sampled = provider.rows("TAG_SAMPLES", {"c", "A", "missing"});
    EXPECT_EQ(column(sampled, "Tag"), (std::vector<std::string>{"c", "A", "missing"}));
    EXPECT_EQ(column(sampled, "Timestamp"), (std::vector<std::string>(3, kNowIso)));
    EXPECT_EQ(sampled[2], (Json{{"Timestamp", kNowIso}, {"Tag", "missing"}, {"Address", ""}, {"Value", ""},
                                {"Quality", ""}, {"Driver", ""}, {"Device", ""}, {"Description", ""}}));
}

TEST_F(DatasetProviderTest, RowBudgetAndOtherSources) {
    for (int i = 0; i < 12; ++i) tags.add("T" + std::to_string(100 + i));
    const struct { std::int64_t max_rows; std::size_t expected; } budgets[] = {
        {0, 12}, {-3, 1}, {1, 1}, {5, 5}, {10000, 12}};
    for (const auto& b : budgets) {
        SCOPED_TRACE(b.max_rows);
        EXPECT_EQ(provider.rows("CURRENT_TAGS", {}, 60, b.max_rows).size(), b.expected);
    }
    for (const char* source : {"TAG_CHANGES", "ALARM_EVENTS", "AUDIT_EVENTS", "PDF"}) {
        SCOPED_TRACE(source);
        EXPECT_TRUE(provider.rows(source).empty());
        EXPECT_TRUE(provider.transport_rows(source).empty());
    }
    EXPECT_TRUE(storage.history_queries.empty());
    EXPECT_TRUE(storage.sample_queries.empty());
}

TEST_F(DatasetProviderTest, Historian) {
    project.historian_tags = Json{{"Z", Json::object()}, {"Y", Json::object()}};
    // What the storage answers for the window: per tag its oldest 100.
    for (int i = 0; i < 100; ++i) {
        storage.samples["Z"].push_back(sample("Z", 2 * i, i));
        storage.samples["Y"].push_back(sample("Y", 2 * i + 1, 1000 + i));
    }
    const auto rows = provider.rows("HISTORIAN", {}, 60, 100);
    ASSERT_EQ(storage.sample_queries.size(), 1u);
    EXPECT_EQ(storage.sample_queries[0], (std::vector<std::string>{"Z", "Y"}));  // configured order
    ASSERT_EQ(rows.size(), 100u);  // the newest 100 of the 200
    EXPECT_EQ(rows.front()["Timestamp"], "2024-05-01T09:01:40+00:00");
    EXPECT_EQ(rows.back()["Timestamp"], "2024-05-01T09:03:19+00:00");
    EXPECT_EQ(keys_of(rows[0]), (std::vector<std::string>{"Timestamp", "Tag", "Value", "ValueReal", "Quality"}));
    EXPECT_EQ(rows[0]["Tag"], "Z");
    EXPECT_EQ(rows[0]["Value"], "50.0");
    EXPECT_EQ(rows[0]["ValueReal"], 50.0);
    EXPECT_EQ(rows[1]["Tag"], "Y");
    // Rows sorted by time stamp text, stable for equal times (given order kept).
    storage.samples["Y"] = {sample("Y", 5, 1)};
    storage.samples["Z"] = {sample("Z", 5, 2), sample("Z", 3, 3)};
    EXPECT_EQ(column(provider.rows("HISTORIAN", {"Y", "Z", "Y"}), "Value"),
              (std::vector<std::string>{"3.0", "1.0", "2.0"}));
    EXPECT_EQ(storage.sample_queries.back(), (std::vector<std::string>{"Y", "Z"}));

    DatasetProvider without_storage(project, tags, nullptr);
    EXPECT_TRUE(without_storage.rows("HISTORIAN").empty());
    EXPECT_TRUE(without_storage.rows("ALARM_HISTORY").empty());
}

TEST_F(DatasetProviderTest, AlarmHistoryOldestFirst) {
    for (int i = 0; i < 3; ++i)
        storage.alarm_history.push_back(Json{{"id", 10 - i}, {"ts_iso", "2024-05-01T09:0" + std::to_string(5 - i) + ":00+00:00"},
                                             {"event_type", i == 0 ? "ACK" : "ACTIVE"}, {"priority", "HIGH"},
                                             {"name", "Alta presión"}, {"tag", "P" + std::to_string(i)},
                                             {"value_text", "7.5"}, {"quality", "GOOD"}, {"message", "Presión alta"},
                                             {"user_name", "SYSTEM"}, {"group_name", "General"}});
    const auto rows = provider.rows("ALARM_HISTORY", {"OTHER_TAG"}, 60, 3);
    ASSERT_EQ(storage.history_queries.size(), 1u);
    EXPECT_EQ(storage.history_queries[0].limit, 3);
    EXPECT_TRUE(storage.history_queries[0].text.empty());
    EXPECT_EQ(column(rows, "Tag"), (std::vector<std::string>{"P2", "P1", "P0"}));
    EXPECT_EQ(keys_of(rows[0]), (std::vector<std::string>{"Timestamp", "Event", "Priority", "Name", "Tag", "Value",
                                                           "Quality", "Message", "User"}));
    EXPECT_EQ(rows[2]["Event"], "ACK");
    EXPECT_EQ(rows[2]["User"], "SYSTEM");
    EXPECT_EQ(rows[2]["Value"], "7.5");
}

TEST_F(DatasetProviderTest, TransportRowRules) {
    const double inf = std::numeric_limits<double>::infinity();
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
        const Json t = DatasetProvider::transport_row(c.row, "AUDIT_TRAIL_LOCAL");
        EXPECT_EQ(keys_of(t), (std::vector<std::string>{"row_uid", "timestamp", "item_key", "value", "value_real",
                                                         "quality", "payload"}));
        EXPECT_EQ(t["timestamp"], c.timestamp);
        EXPECT_EQ(t["item_key"], c.item_key);
        EXPECT_EQ(t["value"], c.value);
        EXPECT_EQ(t["value_real"], c.value_real);
        EXPECT_EQ(t["quality"], c.quality);
        EXPECT_EQ(t["payload"], c.row);
        EXPECT_EQ(t["row_uid"].get<std::string>().size(), 36u);
    }
    EXPECT_EQ(DatasetProvider::transport_row(Json{{"EventUUID", "abc-1"}}, "AUDIT_TRAIL_LOCAL")["row_uid"], "abc-1");
}

TEST_F(DatasetProviderTest, RowUids) {
    tags.add("A");
    project.historian_tags = Json{{"A", Json::object()}};
    storage.samples["A"] = {sample("A", 1, 1), sample("A", 2, 2)};
    storage.alarm_history = {Json{{"ts_iso", "2024-05-01T09:00:00+00:00"}, {"event_type", "ACTIVE"}, {"tag", "A"}},
                             Json{{"ts_iso", "2024-05-01T09:00:00+00:00"}, {"event_type", "ACK"}, {"tag", "A"}}};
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
    }
    EXPECT_NE(provider.transport_rows("HISTORIAN")[0]["row_uid"], provider.transport_rows("ALARM_HISTORY")[0]["row_uid"]);
}

}  // namespace
}  // namespace orva
