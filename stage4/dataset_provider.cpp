// Rows by source, columns in this order (a value the record lacks is ""):
//
//   CURRENT_TAGS, TAG_SAMPLES  Timestamp, Tag, Address, Value, Quality, Driver, Device,
//                              Description (the live tag record); CURRENT_TAGS stamps the
//                              tag's own time (else the call's), TAG_SAMPLES the call's time
//   HISTORIAN                  Timestamp, Tag, Value, ValueReal, Quality (stored samples:
//                              ts_iso, value_text, value_real, quality); per tag the oldest
//                              max_rows of the window, then the newest max_rows overall
//   ALARM_HISTORY              Timestamp, Event, Priority, Name, Tag, Value, Quality,
//                              Message, User (stored events, newest max_rows, oldest first)
//   AUDIT_TRAIL_LOCAL          the audit trail's 17 export columns (newest max_rows events,
//                              oldest first); none without an audit engine
//
// Transport row: row_uid (EventUUID; else for stored historian and alarm rows a name-based
// UUID of source, item key, time stamp and, for alarms, event and name, so that a re-read
// gives the same uid and a receiver keyed on it stores the row once; else a random UUID),
// timestamp (Timestamp, else Date "T" Time, else now), item_key (Tag, Name, Action, Event,
// else "item"), value (Value, else NewValue, else Message, else ""), value_real
// (reads_as_real_or_special of the value, may be infinite or NaN), quality, payload (the row).
#include "stage4/dataset_provider.h"

#include <QByteArray>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string_view>

#include "core/base/clock.h"
#include "core/base/coerce.h"
#include "core/base/json_fields.h"
#include "core/engine_refs.h"
#include "core/project_document.h"
#include "core/tag_store.h"
#include "stage4/audit_trail_engine.h"

namespace orva {

namespace {

// Namespace of the name-based row uids.
const QUuid kRowUidNamespace("{6c1f4a52-8e0b-4d7a-9b3e-2f6d5c7a1e90}");

std::int64_t row_budget(std::int64_t max_rows) {
    if (max_rows == 0) return DatasetProvider::DEFAULT_MAX_ROWS;
    return clamp_int(max_rows, 1, std::numeric_limits<int>::max());
}

// The record's value of `key`, "" when it lacks it (or holds null).
Json cell(const Json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return "";
    return *it;
}

std::string text_cell(const Json& row, const char* key) {
    const auto it = row.find(key);
    return it == row.end() ? std::string() : to_text(*it);
}

// Builds a row with known, distinct columns without the per-key search of operator[]; each
// cell is made in place.
class RowBuilder {
public:
    explicit RowBuilder(std::size_t columns) : row_(Json::value_t::object) {
        row_.get_ref<Json::object_t&>().reserve(columns);
    }
    template <typename Value>
    RowBuilder& add(std::string_view column, Value&& value) {
        row_.get_ref<Json::object_t&>().emplace_back(column, std::forward<Value>(value));
        return *this;
    }
    // A copy of `value`, or "" when it is null.
    RowBuilder& copy(std::string_view column, const Json* value) {
        return value ? add(column, *value) : add(column, "");
    }
    Json take() { return std::move(row_); }
private:
    Json row_;
};

// The tag columns of a live record, read in one pass over its keys: each points at the
// record's value, or is null when the record lacks the key or holds null there (of a
// repeated key the first counts, as find gives it).
struct TagCells {
    explicit TagCells(const Json* record) {
        static constexpr std::string_view KEYS[] = {"address", "value", "quality", "driver",
                                                    "device_id", "description", "timestamp"};
        const Json* at[7] = {};
        if (record) find_fields(*record, KEYS, at);
        for (const Json*& field : at)
            if (field && field->is_null()) field = nullptr;
        address = at[0];
        value_ = at[1];
        quality = at[2];
        driver = at[3];
        device = at[4];
        description = at[5];
        timestamp = at[6];
    }

    const Json* address = nullptr;
    const Json* value_ = nullptr;
    const Json* quality = nullptr;
    const Json* driver = nullptr;
    const Json* device = nullptr;
    const Json* description = nullptr;
    const Json* timestamp = nullptr;
};

// The row of one tag (`record` null for a name the table lacks). With `own_time` the
// tag's own time stamp when its text is not empty, else the call's.
Json tag_row(const std::string& name, const Json* record, const std::string& call_time, bool own_time) {
    const TagCells cells(record);
    RowBuilder row(8);
    const Json* own = own_time ? cells.timestamp : nullptr;
    if (own && own->is_string()) {
        if (own->get_ref<const std::string&>().empty()) row.add("Timestamp", call_time);
        else row.add("Timestamp", *own);
    } else if (std::string text = own ? to_text(*own) : std::string(); !text.empty()) {
        row.add("Timestamp", std::move(text));
    } else {
        row.add("Timestamp", call_time);
    }
    return row.add("Tag", name)
        .copy("Address", cells.address)
        .copy("Value", cells.value_)
        .copy("Quality", cells.quality)
        .copy("Driver", cells.driver)
        .copy("Device", cells.device)
        .copy("Description", cells.description)
        .take();
}

std::string uuid_text(const QUuid& uuid) {
    return uuid.toString(QUuid::WithoutBraces).toStdString();
}

// A "T" at either end removed.
std::string strip_t(std::string text) {
    while (!text.empty() && text.front() == 'T') text.erase(0, 1);
    while (!text.empty() && text.back() == 'T') text.pop_back();
    return text;
}

}  // namespace

DatasetProvider::DatasetProvider(const ProjectData& project, TagStore& tags,
                                 HistorianReader* storage, AuditTrailEngine* audit_engine)
    : project_(&project), tags_(&tags), storage_(storage), audit_(audit_engine) {}

std::vector<Json> DatasetProvider::rows(const std::string& source,
                                        const std::vector<std::string>& tags,
                                        double lookback_minutes, std::int64_t max_rows) {
    std::string kind = to_upper(source);
    if (kind.empty()) kind = "CURRENT_TAGS";
    const std::int64_t budget = row_budget(max_rows);
    if (kind == "CURRENT_TAGS" || kind == "TAG_SAMPLES")
        return tag_rows(tags, budget, kind == "CURRENT_TAGS");
    if (kind == "HISTORIAN") return historian_rows(tags, lookback_minutes, budget);
    if (kind == "ALARM_HISTORY") return alarm_rows(budget);
    if (kind == "AUDIT_TRAIL_LOCAL")
        return audit_ ? audit_->audit_csv_rows(static_cast<int>(budget)) : std::vector<Json>{};
    return {};
}

void DatasetProvider::set_audit_engine(AuditTrailEngine* audit) { audit_ = audit; }

std::vector<Json> DatasetProvider::transport_rows(const std::string& source,
                                                  const std::vector<std::string>& tags,
                                                  double lookback_minutes, std::int64_t max_rows) {
    std::string kind = to_upper(source);
    if (kind.empty()) kind = "CURRENT_TAGS";
    std::vector<Json> out;
    for (const Json& row : rows(kind, tags, lookback_minutes, max_rows))
        out.push_back(transport_row(row, kind));
    return out;
}

std::vector<Json> DatasetProvider::tag_rows(const std::vector<std::string>& names,
                                            std::int64_t max_rows, bool own_time) {
    const auto budget = static_cast<std::size_t>(max_rows);
    // Each row's name and record (null for a name the table lacks), in row order.
    std::vector<std::pair<const std::string*, const Json*>> refs;
    if (names.empty()) {  // every tag, in the order of names()
        refs.reserve(std::min(tags_->size(), budget));
        tags_->for_each_tag_by_name([&refs, budget](const std::string& name, const Json& record) {
            if (refs.size() < budget) refs.emplace_back(&name, &record);
        });
    } else {
        refs.reserve(std::min(names.size(), budget));
        for (std::size_t i = 0; i < names.size() && i < budget; ++i) refs.emplace_back(&names[i], tags_->find(names[i]));
    }
    const std::string call_time = utc_now_iso();
    // Built last to first: the caller frees them first to last, so the memory made last
    // comes back first and stays in glibc's per-thread cache. That keeps the freed rows
    // from merging into the heap top, being trimmed and faulted back in on the next call.
    std::vector<Json> out(refs.size());
    for (std::size_t i = refs.size(); i-- > 0;)
        out[i] = tag_row(*refs[i].first, refs[i].second, call_time, own_time);
    return out;
}

std::vector<Json> DatasetProvider::historian_rows(std::vector<std::string> names,
                                                  double lookback_minutes, std::int64_t max_rows) {
    if (!storage_) return {};
    if (names.empty() && project_->historian_tags.is_object())
        for (const auto& item : project_->historian_tags.items()) names.push_back(item.key());
    // A name listed twice is read once.
    std::vector<std::string> unique;
    for (auto& name : names)
        if (std::find(unique.begin(), unique.end(), name) == unique.end()) unique.push_back(std::move(name));
    if (unique.empty()) return {};
    const double minutes = std::isfinite(lookback_minutes) ? std::max(lookback_minutes, 0.01) : 60.0;
    const double end = epoch_seconds(clock().now());
    const double start = std::max(0.0, end - minutes * 60.0);
    auto samples = storage_->query_sample_cells(unique, start, end, static_cast<int>(max_rows));
    samples.resize(unique.size());

    // The rows are the samples stably sorted by time stamp (tag order, then sample order,
    // among equal stamps), the last max_rows of them. Each tag's samples come by time, so
    // their stamps are nearly always in order too: then the newest max_rows are merged from
    // the tags' ends; else every sample is sorted.
    struct Ref {
        std::size_t tag;
        std::size_t index;
    };
    const auto stamp_less = [](const SampleCells& a, const SampleCells& b) { return a.stamp < b.stamp; };
    bool in_order = true;
    std::size_t total = 0;
    for (const auto& cells : samples) {
        total += cells.size();
        in_order = in_order && std::is_sorted(cells.begin(), cells.end(), stamp_less);
    }
    const std::size_t keep = std::min(total, static_cast<std::size_t>(max_rows));
    std::vector<Ref> kept;  // oldest first
    kept.reserve(keep);
    if (in_order) {
        // Max-heap of each tag's newest sample not yet taken; the later tag wins a tie.
        const auto after = [&samples](const Ref& a, const Ref& b) {
            const std::string& sa = samples[a.tag][a.index].stamp;
            const std::string& sb = samples[b.tag][b.index].stamp;
            const int order = sa.compare(sb);
            return order != 0 ? order < 0 : a.tag < b.tag;
        };
        std::vector<Ref> heads;
        for (std::size_t t = 0; t < samples.size(); ++t)
            if (!samples[t].empty()) heads.push_back({t, samples[t].size() - 1});
        std::make_heap(heads.begin(), heads.end(), after);
        while (kept.size() < keep) {
            std::pop_heap(heads.begin(), heads.end(), after);
            Ref& top = heads.back();
            kept.push_back(top);
            if (top.index == 0) heads.pop_back();
            else {
                --top.index;
                std::push_heap(heads.begin(), heads.end(), after);
            }
        }
        std::reverse(kept.begin(), kept.end());
    } else {
        std::vector<Ref> refs;
        refs.reserve(total);
        for (std::size_t t = 0; t < samples.size(); ++t)
            for (std::size_t i = 0; i < samples[t].size(); ++i) refs.push_back({t, i});
        std::stable_sort(refs.begin(), refs.end(), [&samples](const Ref& a, const Ref& b) {
            return samples[a.tag][a.index].stamp < samples[b.tag][b.index].stamp;
        });
        kept.assign(refs.end() - static_cast<std::ptrdiff_t>(keep), refs.end());
    }
    std::vector<Json> out;
    out.reserve(kept.size());
    for (const Ref& ref : kept) {
        SampleCells& cells = samples[ref.tag][ref.index];
        out.push_back(RowBuilder(5)
                          .add("Timestamp", std::move(cells.stamp))
                          .add("Tag", unique[ref.tag])
                          .add("Value", std::move(cells.value))
                          .add("ValueReal", std::move(cells.value_real))
                          .add("Quality", std::move(cells.quality))
                          .take());
    }
    return out;
}

std::vector<Json> DatasetProvider::alarm_rows(std::int64_t max_rows) {
    if (!storage_) return {};
    AlarmHistoryQuery query;
    query.limit = static_cast<int>(max_rows);
    std::vector<Json> events = storage_->query_alarm_history(query);
    std::vector<Json> out;
    out.reserve(events.size());
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        const Json& event = *it;
        out.push_back(RowBuilder(9)
                          .add("Timestamp", text_cell(event, "ts_iso"))
                          .add("Event", cell(event, "event_type"))
                          .add("Priority", cell(event, "priority"))
                          .add("Name", cell(event, "name"))
                          .add("Tag", cell(event, "tag"))
                          .add("Value", cell(event, "value_text"))
                          .add("Quality", cell(event, "quality"))
                          .add("Message", cell(event, "message"))
                          .add("User", cell(event, "user_name"))
                          .take());
    }
    return out;
}

Json DatasetProvider::transport_row(const Json& row, const std::string& source) {
    std::string timestamp = text_cell(row, "Timestamp");
    if (timestamp.empty()) timestamp = strip_t(text_cell(row, "Date") + "T" + text_cell(row, "Time"));
    if (timestamp.empty()) timestamp = utc_now_iso();

    std::string item_key;
    for (const char* key : {"Tag", "Name", "Action", "Event"}) {
        item_key = text_cell(row, key);
        if (!item_key.empty()) break;
    }
    if (item_key.empty()) item_key = "item";

    Json value = "";
    for (const char* key : {"Value", "NewValue", "Message"}) {
        const auto it = row.find(key);
        if (it != row.end()) {
            value = *it;
            break;
        }
    }
    double real = 0.0;
    const bool has_real = reads_as_real_or_special(value, &real);

    std::string uid = text_cell(row, "EventUUID");
    if (uid.empty()) {
        const std::string kind = to_upper(source);
        if (kind == "HISTORIAN" || kind == "ALARM_HISTORY") {
            // Unit separators keep the parts apart ("A" + "BC" differs from "AB" + "C").
            std::string name = kind + '\x1f' + item_key + '\x1f' + timestamp;
            if (kind == "ALARM_HISTORY")
                name += '\x1f' + text_cell(row, "Event") + '\x1f' + text_cell(row, "Name");
            uid = uuid_text(QUuid::createUuidV5(kRowUidNamespace, QByteArray::fromStdString(name)));
        } else {
            uid = uuid_text(QUuid::createUuid());
        }
    }

    Json out = Json::object();
    out["row_uid"] = std::move(uid);
    out["timestamp"] = std::move(timestamp);
    out["item_key"] = std::move(item_key);
    out["value"] = std::move(value);
    out["value_real"] = has_real ? Json(real) : Json(nullptr);
    out["quality"] = text_cell(row, "Quality");
    out["payload"] = row;
    return out;
}

}  // namespace orva
