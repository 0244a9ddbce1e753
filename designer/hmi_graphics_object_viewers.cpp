// The four data viewer kinds of HmiGraphicsObject: the alarm viewer (current alarms and
// alarm history, filtered and sorted, with acknowledgement by row click and buttons), the
// historical trend, the data table and the audit viewer. Every paint asks its sources again,
// except that the alarm viewer and the trend redraw what they kept (viewer_cache.h) while
// their sources' change counters and the window allow, the alarm viewer its whole picture
// while its rows, configuration, size, fonts and selection stay; a source call that throws
// counts as an empty answer. With a security engine the trend, the alarm history and the audit
// events are shown only to sessions holding HISTORY_VIEW and AUDIT_VIEW.
#include "designer/hmi_graphics_object.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/base/coerce.h"
#include "core/base/json_fields.h"
#include "core/base/strings.h"
#include "core/engine_refs.h"
#include "core/tag_store.h"
#include "designer/paint_text.h"
#include "designer/viewer_cache.h"
#include "stage4/model/alarm_model.h"

namespace orva {
namespace {

// One column the alarm viewer can show: the key used in the configuration, the heading drawn, and
// a relative weight. A weight means nothing on its own; _paint_alarm_viewer divides it by the sum
// of the weights of the chosen columns.
struct ColumnSpec {
    const char* key;
    const char* header;
    double weight;
};

constexpr ColumnSpec ALARM_COLUMNS[] = {
    {"time", "Fecha/Hora", 1.35}, {"priority", "Prioridad", 0.8}, {"state", "Estado", 0.9},
    {"ack", "ACK", 0.55},         {"tag", "TAG", 1.0},            {"value", "Valor", 0.65},
    {"message", "Mensaje", 2.2},  {"name", "Nombre", 1.4},        {"id", "ID", 1.3},
};

// Finds the column for a configured key by a linear scan. The pointer goes into the static table,
// so it stays valid and two lookups of one key compare equal; the painter relies on that to
// recognise the ACK column. An unknown key gives nullptr and the painter leaves that column out.
const ColumnSpec* column_spec(const std::string& key) {
    for (const auto& spec : ALARM_COLUMNS)
        if (key == spec.key) return &spec;
    return nullptr;
}

// The fields a row takes from a current alarm or a history event, in row order. A history
// row's answer also gives its ts_epoch, which the row does not take.
constexpr std::string_view CURRENT_FIELDS[] = {"alarm_id", "priority", "group",      "active",       "condition_active",
                                               "returned", "acked",    "last_change", "first_active", "state_color",
                                               "tag",      "value",    "message",     "name"};
// Positions in CURRENT_FIELDS, so both lists must keep the same order. The fields after
// first_active have no name here because the filters do not read them; they are just moved into
// the row.
enum CurrentField { C_ID, C_PRIORITY, C_GROUP, C_ACTIVE, C_CONDITION, C_RETURNED, C_ACKED, C_LAST, C_FIRST };
constexpr std::string_view HISTORY_FIELDS[] = {"alarm_id", "event_type", "ts_iso",  "priority", "tag",
                                               "value_text", "message",  "name",    "ts_epoch"};
// Positions in HISTORY_FIELDS. H_TAKEN is a count and H_EPOCH an index, and they are equal on
// purpose: the first eight fields go into the row, and the ninth, ts_epoch, is read only to find
// the oldest event.
enum HistoryField { H_ID, H_TYPE, H_ISO, H_PRIORITY, H_TAKEN = 8, H_EPOCH = 8 };
// A null value with static lifetime, so the helpers can return a reference for an absent field
// without pointing at a temporary.
const Json& no_field() {
    static const Json missing;
    return missing;
}

const Json& field_at(const Json* at) { return at ? *at : no_field(); }

// One lookup per field (rows keep their fields in order, so a lookup is a scan).
std::string field_text(const Json& row, const char* key) {
    if (!row.is_object()) return {};
    const auto it = row.find(key);
    return it != row.end() ? to_text(*it) : std::string();
}

// The caller chooses what an absent field means through `missing`: a show_* option left out counts
// as on, while a row without _acked counts as pending.
bool field_truth(const Json& row, const char* key, bool missing) {
    if (!row.is_object()) return missing;
    const auto it = row.find(key);
    return it != row.end() ? truthy(*it) : missing;
}

// Trimmed and case-folded form for comparing group names: " Bombas " and "BOMBAS" both become
// "bombas".
QString folded(const std::string& text) { return qs(text).trimmed().toCaseFolded(); }

// Rows shown outside runtime mode. They carry the viewer's own _time, _state and _acked fields so
// the painter can treat them like real rows, but no _kind, so row_kind returns "" and they are not
// reused as spares. Without _ackable they count as not acknowledgeable.
const Json& sample_rows() {
    static const Json rows = Json::array({
        Json{{"alarm_id", "PREVIEW1"}, {"_time", "2026-08-13 20:47"}, {"priority", "CRITICAL"}, {"_state", "ACTIVA"},
             {"_acked", false}, {"tag", "PRESION_ALTA"}, {"value", 8.4}, {"message", "Presión de descarga alta"}},
        Json{{"alarm_id", "PREVIEW2"}, {"_time", "2026-08-13 20:44"}, {"priority", "HIGH"}, {"_state", "RECONOCIDA"},
             {"_acked", true}, {"tag", "MOTOR_1"}, {"value", 0}, {"message", "Motor principal detenido"}},
    });
    return rows;
}

// Colour of the strip at a row's left edge when the row's own state_color is not usable. The match
// is exact and in capitals; other priorities, the empty one included, get the grey.
QColor priority_colour(const std::string& priority) {
    if (priority == "CRITICAL") return QColor("#ff4d4d");
    if (priority == "HIGH") return QColor("#ff914d");
    if (priority == "MEDIUM") return QColor("#ffd24d");
    if (priority == "LOW") return QColor("#4da6ff");
    return QColor("#87949d");
}

// Limits a text to `limit` UTF-16 units, as QString counts them, and adds no ellipsis.
QString cut(const std::string& text, int limit) {
    const QString s = qs(text);
    return s.size() > limit ? s.left(limit) : s;
}

}  // namespace

// ---- configuration, rows and cells --------------------------------------------------------------

Json HmiGraphicsObject::_alarm_viewer_config() const {
    // The configuration is normalized afresh on each call and returned by value. Bindings that are
    // not an object, or have no alarm_viewer entry, pass null to the normalizer.
    const Json& bindings = data.bindings();
    return normalize_alarm_viewer_config(bindings.is_object() ? bindings.value("alarm_viewer", Json()) : Json());
}

bool HmiGraphicsObject::_viewer_permission(const std::string& permission) const {
    // Without a tag store or a security source there is nobody to ask, so the permission is
    // granted. The answer is not kept here: the callers ask before they look at their caches, so a
    // permission withdrawn between two paints takes effect at the next one.
    SecuritySource* security = tags ? tags->security_source() : nullptr;
    if (!security) return true;
    return fail_closed([&] { return security->can(permission); });
}

namespace {

// Whether a row of this group and alarm id is in the `wanted` group (folded; empty: every
// row). Without a group of its own the row takes its definition's, when the source is the
// alarm engine; `definitions` keeps the engine's by_id answer, asked once.
bool group_matches(const QString& wanted, const Json& group_field, const Json& id_field, AlarmSource* source,
                   std::optional<Json>& definitions) {
    // The cheap answers come first: with no wanted group the row matches without its fields being
    // read, and a row with its own group does not need the engine's definitions.
    if (wanted.isEmpty()) return true;
    std::string group = trimmed(to_text(group_field));
    if (group.empty()) {
        // Only a source that is also an alarm engine has definitions to look in. The cast gives
        // nullptr for another kind of source and for no source, and the row then stays without a
        // group.
        if (auto* engine = dynamic_cast<AlarmEngineInterface*>(source)) {
            if (!definitions) {
                try {
                    definitions = engine->by_id();
                } catch (...) {
                    // A failed by_id is kept as an empty object, so the optional is filled and the
                    // engine is not asked again for each remaining row of the pass.
                    definitions = Json::object();
                }
            }
            const Json& all = *definitions;
            const std::string id = to_text(id_field);
            if (all.is_object() && all.contains(id) && all[id].is_object()) {
                group = trimmed(field_text(all[id], "group"));
                // A definition may name its group under "group" or "group_name"; the second is
                // read when the first is missing or blank.
                if (group.empty()) group = trimmed(field_text(all[id], "group_name"));
            }
        }
    }
    // A row whose group cannot be found is hidden as soon as a group is wanted.
    if (group.empty()) return false;
    return folded(group) == wanted;
}

// A record's entries as the vector they are (the record's own [] looks up keys).
using Entries = Json::object_t::Container;

// The `_kind` of a row this viewer built (its fifth field from the end), else "".
std::string_view row_kind(const Json& row) {
    // add_row ends a row with _kind, _time, _state, _acked and _ackable, so _kind sits at size -
    // 5. Reading it by position avoids a key scan, and the key is still checked because sample
    // rows have another layout.
    if (!row.is_object()) return {};
    const Entries& fields = row.get_ref<const Json::object_t&>();
    if (fields.size() < 5) return {};
    const auto& [key, value] = fields[fields.size() - 5];
    if (key != "_kind" || !value.is_string()) return {};
    return value.get_ref<const std::string&>();
}

// Whether a row has the keys a new row of these fields found takes, in the same order.
template <std::size_t N>
bool same_keys(const Json& row, const std::string_view (&keys)[N], Json* (&at)[N], std::size_t taken) {
    // The row's fields are compared with those found in the new answer, skipping the absent ones.
    // With alarm_id and tag found, the row must hold exactly alarm_id, tag and the five own
    // fields, seven in all. An exact match lets add_row write values by position without looking
    // at keys again.
    if (!row.is_object()) return false;
    const Entries& fields = row.get_ref<const Json::object_t&>();
    std::size_t k = 0;
    for (std::size_t i = 0; i < taken; ++i) {
        if (!at[i]) continue;
        if (k >= fields.size() || fields[k].first != keys[i]) return false;
        ++k;
    }
    static constexpr std::string_view OWN[] = {"_kind", "_time", "_state", "_acked", "_ackable"};
    if (fields.size() != k + std::size(OWN)) return false;
    for (const std::string_view key : OWN)
        if (fields[k++].first != key) return false;
    return true;
}

// Sets a value to a text, in its own storage when it already is one.
void set_text(Json& value, std::string_view text) {
    // Assigning into the existing string can reuse its buffer, which is the point of taking spare
    // rows; a value of another type is replaced by a new string.
    if (value.is_string())
        value.get_ref<std::string&>().assign(text);
    else
        value = std::string(text);
}

QString wanted_group(const Json& config) { return folded(field_text(config, "group")); }

}  // namespace

bool HmiGraphicsObject::_alarm_group_match(const Json& row, const Json& config,
                                           std::optional<Json>* definitions) const {
    // Holds the by_id answer for this one call when the caller passes no store of its own. A
    // caller testing many rows should pass one, or the engine may be asked again for each row.
    std::optional<Json> local;
    const auto field = [&](const char* key) -> const Json& {
        const auto it = row.is_object() ? row.find(key) : row.end();
        return row.is_object() && it != row.end() ? *it : no_field();
    };
    return group_matches(wanted_group(config), field("group"), field("alarm_id"), tags ? tags->alarm_source() : nullptr,
                         definitions ? *definitions : local);
}

namespace {

// "ALL" satisfies both tests, so in that mode current alarms and history events end up in one list
// and are sorted together.
bool asks_current(const std::string& mode) { return mode == "CURRENT" || mode == "ALL"; }
bool asks_history(const std::string& mode) { return mode == "HISTORY" || mode == "ALL"; }

// Counts unacknowledged rows of a finished list. The painter needs it for the sample rows; real
// rows are counted inside _alarm_rows while their flags are at hand.
std::size_t pending_rows(const std::vector<Json>& rows) {
    std::size_t pending = 0;
    for (const auto& row : rows)
        if (!field_truth(row, "_acked", false)) ++pending;
    return pending;
}

// Lowers `earliest` to `t`; a NaN (a time not known) makes it NaN.
void take_earliest(double& earliest, double t) {
    // NaN has to stick: std::min alone could drop it depending on the argument order. Once one
    // time is unknown the result stays NaN, and the callers then refuse to keep the answer, since
    // they could not tell when that item leaves the window.
    earliest = std::isnan(t) || std::isnan(earliest) ? std::numeric_limits<double>::quiet_NaN() : std::min(earliest, t);
}

// Start of the history window in epoch seconds. With the default of 24 hours that is 86400 seconds
// before now, so the start moves forward with each paint.
double history_start_now(const Json& config) {
    const double hours = safe_float(config.value("history_hours", Json(24)), 24.0);
    return epoch_now() - hours * 3600.0;
}

}  // namespace

// One-off form without cache data: it decides by mode, historian and permission whether history is
// read, then hands over to the full form. The window start is worked out only when history will be
// asked.
std::vector<Json> HmiGraphicsObject::_alarm_rows(const Json& config) const {
    if (!tags) return {};
    const bool history = asks_history(field_text(config, "mode")) && tags->historian_reader() &&
                         _viewer_permission("HISTORY_VIEW");
    return _alarm_rows(config, history, history ? history_start_now(config) : 0.0, nullptr);
}

// Builds the viewer's rows in steps: take the current alarms, add the history events, sort by time
// text, cut to max_rows. `history` must already include the permission check, which is not
// repeated here. `oldest_event` and `pending` are set when given, and `spares` is emptied so its
// rows' storage can be reused.
std::vector<Json> HmiGraphicsObject::_alarm_rows(const Json& config, bool history, double history_start,
                                                 double* oldest_event, std::size_t* pending,
                                                 std::vector<Json>* spares) const {
    std::vector<Json> rows;
    // Infinity means that no event can leave the window, which is right for an empty history
    // answer and for one not asked for.
    if (oldest_event) *oldest_event = std::numeric_limits<double>::infinity();
    if (pending) *pending = 0;
    if (!tags) return rows;
    // Per row: its `_time` (the sort key, in the row's own text) and whether it is acknowledged.
    std::vector<const std::string*> times;
    // Both lists run parallel to `rows` in the order of adding. The pointers in `times` stay good
    // while `rows` grows, because moving a Json row hands over its heap object and does not move
    // the string inside it.
    std::vector<char> acked_rows;
    std::optional<Json> definitions;  // by_id, asked at most once
    const std::string mode = field_text(config, "mode");
    std::set<std::string> priorities;
    if (config.contains("priorities") && config["priorities"].is_array())
        for (const auto& p : config["priorities"]) priorities.insert(to_text(p));
    // A priority that is already a string is looked up without making a copy. The set holds the
    // configured priorities as text, so with no priorities configured no row passes.
    const auto priority_shown = [&](const Json& priority) {
        return priority.is_string() ? priorities.count(priority.get_ref<const std::string&>()) != 0
                                    : priorities.count(to_text(priority)) != 0;
    };
    const QString group = wanted_group(config);
    AlarmSource* source = tags->alarm_source();
    const bool show_active = field_truth(config, "show_active", true);
    const bool show_returned = field_truth(config, "show_returned", true);
    const bool show_acked = field_truth(config, "show_acked", true);
    const bool show_unacked = field_truth(config, "show_unacked", true);
    const std::int64_t max_rows = safe_int(config.value("max_rows", Json(100)), 100);
    const auto truth = [](const Json* field, bool missing) { return field ? truthy(*field) : missing; };
    // Rows of an earlier answer, by kind, whose storage new rows of the same keys take.
    std::vector<Json> spare_current, spare_history;
    // Earlier rows are split by kind because current and history rows have different fields; a
    // history row could not pass same_keys for a current alarm. Rows of neither kind, such as the
    // samples, are released.
    if (spares) {
        for (Json& row : *spares) {
            const std::string_view kind = row_kind(row);
            if (kind == "current")
                spare_current.push_back(std::move(row));
            else if (kind == "history")
                spare_history.push_back(std::move(row));
            else
                release_json(row);
        }
        spares->clear();
    }
    // A row of the fields found (moved: the answer is ours) and the viewer's own fields,
    // in a spare row of the same keys when there is one.
    const auto add_row = [&](auto& keys, auto& at, std::size_t taken, const char* kind, std::string time,
                             std::string_view state, bool acked, bool ackable) {
        // The first letter is enough to tell "current" from "history", the two kinds passed in.
        std::vector<Json>& spare = *kind == 'c' ? spare_current : spare_history;
        Json row;
        if (!spare.empty()) {
            row = std::move(spare.back());
            spare.pop_back();
            // A spare whose keys differ is given up, and the row is then built new in the else
            // branch. That relies on release_json leaving it something other than an object.
            if (!same_keys(row, keys, at, taken)) release_json(row);
        }
        if (row.is_object()) {
            // Values are overwritten by position: first the fields found, then the five own fields
            // in the order same_keys has checked. Changing that order means changing it in the
            // new-row branch, in same_keys and in row_kind as well.
            Entries& fields = row.get_ref<Json::object_t&>();
            std::size_t k = 0;
            for (std::size_t i = 0; i < taken; ++i)
                if (at[i]) fields[k++].second = std::move(*at[i]);
            set_text(fields[k++].second, kind);
            Json& row_time = fields[k++].second;
            set_text(row_time, time);
            // The pointer is taken after the text has been set, since set_text may replace the
            // whole value and with it the string.
            times.push_back(&row_time.get_ref<const std::string&>());
            set_text(fields[k++].second, state);
            fields[k++].second = acked;
            fields[k].second = ackable;
        } else {
            row = Json::object();
            auto& fields = row.get_ref<Json::object_t&>();
            // Room for the five own fields plus those found. The exact reserve avoids regrowing
            // the field list, and fields are appended directly because the keys are known to be
            // distinct.
            std::size_t found = 5;
            for (std::size_t i = 0; i < taken; ++i) found += at[i] != nullptr;
            fields.reserve(found);
            for (std::size_t i = 0; i < taken; ++i)
                if (at[i])
                    fields.emplace_back(std::piecewise_construct, std::forward_as_tuple(keys[i]),
                                        std::forward_as_tuple(std::move(*at[i])));
            fields.emplace_back("_kind", kind);
            fields.emplace_back("_time", std::move(time));
            times.push_back(&fields.back().second.get_ref<const std::string&>());
            fields.emplace_back("_state", std::string(state));
            fields.emplace_back("_acked", acked);
            fields.emplace_back("_ackable", ackable);
        }
        acked_rows.push_back(acked);
        rows.push_back(std::move(row));
    };

    if (asks_current(mode) && source) {
        std::vector<Json> snapshot;
        try {
            // The snapshot is the viewer's own copy, so add_row may move values out of it. A
            // throwing source leaves no current rows, but the history below is still read.
            snapshot = source->snapshot();
        } catch (...) {
            snapshot.clear();
        }
        rows.reserve(snapshot.size());
        times.reserve(snapshot.size());
        acked_rows.reserve(snapshot.size());
        for (Json& alarm : snapshot) {
            if (!alarm.is_object()) continue;
            Json* at[std::size(CURRENT_FIELDS)];
            // `at` points into the alarm, with null for a missing field. The filters and the time
            // must be read through it before add_row, which moves the values out.
            find_fields(alarm, CURRENT_FIELDS, at);
            if (!priority_shown(field_at(at[C_PRIORITY])) ||
                !group_matches(group, field_at(at[C_GROUP]), field_at(at[C_ID]), source, definitions))
                continue;
            // A row counts as returned only if the alarm says so and its condition is no longer
            // active. A missing condition_active counts as still active, so with returned = true
            // alone the row stays "ACTIVA".
            const bool returned = truth(at[C_RETURNED], false) && !truth(at[C_CONDITION], true);
            const bool acked = truth(at[C_ACKED], false);
            if (returned && !show_returned) continue;
            if (!returned && !show_active) continue;
            if (acked && !show_acked) continue;
            if (!acked && !show_unacked) continue;
            std::string time = to_text(field_at(at[C_LAST]));
            // An alarm without a last change is sorted and shown by its first activation; with
            // neither, the time is empty and the row sorts last in descending order.
            if (time.empty()) time = to_text(field_at(at[C_FIRST]));
            // A missing "active" counts as active, so such an alarm can still be acknowledged.
            const bool ackable = truth(at[C_ACTIVE], true) && !acked;
            add_row(CURRENT_FIELDS, at, std::size(CURRENT_FIELDS), "current", std::move(time),
                    returned ? "RETORNADA" : "ACTIVA", acked, ackable);
        }
        for (Json& alarm : snapshot) release_json(alarm);
    }

    if (history && tags->historian_reader()) {
        std::vector<Json> events;
        try {
            AlarmHistoryQuery query;
            // More events than rows are asked for because the filters below drop some. With
            // max_rows 100 the limit is 400; with max_rows 10 it is 100, the floor.
            query.limit = static_cast<int>(std::max<std::int64_t>(4 * max_rows, 100));
            query.start_epoch = history_start;
            events = tags->historian_reader()->query_alarm_history(query);
        } catch (...) {
            events.clear();
            // After a failed query the oldest time is unknown, so NaN keeps _refresh_alarm_rows
            // from treating the empty list as a valid answer; the next paint asks again.
            if (oldest_event) *oldest_event = std::numeric_limits<double>::quiet_NaN();
        }
        rows.reserve(rows.size() + events.size());
        times.reserve(rows.size() + events.size());
        acked_rows.reserve(rows.size() + events.size());
        for (Json& event : events) {
            Json* at[std::size(HISTORY_FIELDS)];
            find_fields(event, HISTORY_FIELDS, at);
            // A row without a number there is a time not known.
            if (oldest_event)
                take_earliest(*oldest_event, at[H_EPOCH] && at[H_EPOCH]->is_number()
                                                 ? at[H_EPOCH]->get<double>()
                                                 : std::numeric_limits<double>::quiet_NaN());
            if (!event.is_object()) continue;
            // A history row has no group of its own: only a definition's counts.
            if (!priority_shown(field_at(at[H_PRIORITY])) ||
                !group_matches(group, no_field(), field_at(at[H_ID]), source, definitions))
                continue;
            const std::string type = to_upper(to_text(field_at(at[H_TYPE])));
            // A return to normal counts as acknowledged. ACTIVE and RETURN events do not, so they
            // show "PEND." and are included in the pending count.
            const bool acked = type == "ACK" || type == "NORMAL";
            if (type == "ACTIVE" && (!show_active || !show_unacked)) continue;
            if (type == "RETURN" && !show_returned) continue;
            if (acked && !show_acked) continue;
            // The view points into `type`, which lives until add_row has copied the text. An event
            // type not listed below is shown as it came, in capitals.
            std::string_view state = type;
            if (type == "ACTIVE") state = "ACTIVA";
            else if (type == "RETURN") state = "RETORNADA";
            else if (type == "ACK") state = "RECONOCIDA";
            else if (type == "NORMAL") state = "NORMAL";
            else if (type.empty()) state = "EVENTO";
            // History rows are passed as not ackable: they record past events, so clicking one
            // selects it without sending an acknowledgement.
            add_row(HISTORY_FIELDS, at, H_TAKEN, "history", to_text(field_at(at[H_ISO])), state, acked,
                    false);
        }
        for (Json& event : events) release_json(event);
    }

    for (auto* spare : {&spare_current, &spare_history})
        for (Json& row : *spare) release_json(row);

    // Stable sort by the time text; rows moved once.
    const bool desc = field_truth(config, "sort_desc", true);
    // Indices are sorted instead of rows, so comparing and swapping touches small numbers. `times`
    // and `acked_rows` keep the order of adding, which is why they are read through `order`.
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Times are compared as text, which matches time order as long as they share one ISO-like
    // format. Descending order swaps the operands instead of reversing the result, so rows with
    // equal times keep the order in which they were added.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return desc ? *times[b] < *times[a] : *times[a] < *times[b];
    });
    const std::size_t keep =
        max_rows >= 0 ? std::min(order.size(), static_cast<std::size_t>(max_rows)) : order.size();
    // Counted over the rows that survive the cut and before the permutation below, which
    // overwrites `order`.
    if (pending)
        for (std::size_t i = 0; i < keep; ++i) *pending += !acked_rows[order[i]];
    for (std::size_t i = keep; i < order.size(); ++i) release_json(rows[order[i]]);
    // rows[i] takes rows[order[i]], one cycle of the permutation after the other.
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i] == i) continue;
        Json first = std::move(rows[i]);
        std::size_t j = i;
        while (order[j] != i) {
            const std::size_t next = order[j];
            rows[j] = std::move(rows[next]);
            order[j] = j;
            j = next;
        }
        rows[j] = std::move(first);
        order[j] = j;
    }
    rows.resize(keep);
    return rows;
}

// Text of one cell. The keys must match those in ALARM_COLUMNS; an unknown key gives an empty
// cell.
std::string HmiGraphicsObject::_alarm_column_text(const Json& row, const std::string& key) {
    if (key == "time") {
        std::string time = field_text(row, "_time");
        std::replace(time.begin(), time.end(), 'T', ' ');
        // Cuts fractions and zone: "2026-08-13T20:47:05.120" becomes "2026-08-13 20:47:05", which
        // is 19 characters.
        return time.size() > 19 ? time.substr(0, 19) : time;
    }
    if (key == "priority") return field_text(row, "priority");
    if (key == "state") return field_text(row, "_state");
    if (key == "ack") return field_truth(row, "_acked", false) ? "ACK" : "PEND.";
    if (key == "tag") return field_text(row, "tag");
    // Current alarms carry "value" and history events "value_text". The test is for the key's
    // presence, so a present but empty value does not fall through to the other field.
    if (key == "value") return row.is_object() && row.contains("value") ? field_text(row, "value")
                                                                         : field_text(row, "value_text");
    if (key == "message") {
        const std::string message = field_text(row, "message");
        return message.empty() ? field_text(row, "name") : message;
    }
    if (key == "name") return field_text(row, "name");
    if (key == "id") return field_text(row, "alarm_id");
    return {};
}

// Name sent with an acknowledgement. With no tag store, no user or an empty user name, the generic
// operator name is sent.
std::string HmiGraphicsObject::_alarm_user_name() const {
    if (tags) {
        const auto& user = tags->current_user();
        if (user && !user->empty()) return *user;
    }
    return "OPERADOR";
}

// ---- acknowledgement --------------------------------------------------------------------------------

bool HmiGraphicsObject::_alarm_selection_ackable() const {
    // Both parts come from the row last clicked; the empty id means that nothing is selected.
    return !_alarm_selected_id.empty() && _alarm_selected_ackable;
}

bool HmiGraphicsObject::_alarm_ack_selected() {
    if (!_alarm_selection_ackable() || !tags || !tags->alarm_source()) return false;
    AlarmSource* source = tags->alarm_source();
    // The result tells whether the source accepted the acknowledgement. The repaint is requested
    // either way, and the rows change only when the source reports the new state.
    const bool done = fail_closed([&] { return source->ack(_alarm_selected_id, _alarm_user_name()); });
    update();
    return done;
}

bool HmiGraphicsObject::_alarm_ack_all() {
    if (!tags || !tags->alarm_source()) return false;
    AlarmSource* source = tags->alarm_source();
    const bool done = fail_closed([&] { return source->ack_all(_alarm_user_name()); });
    update();
    return done;
}

// Hit test against the rectangles left by the last paint, so it acts on what the user sees.
// Returns true for a click on a row even if nothing is acknowledged; for a button it returns
// whether the acknowledgement succeeded, and false elsewhere.
bool HmiGraphicsObject::_alarm_runtime_click(const QPointF& pos, bool double_click) {
    const Json config = _alarm_viewer_config();
    const auto button = [&](const char* key) {
        // A button that is switched off has no entry in the map and so cannot be hit.
        const auto it = _alarm_button_rects.find(key);
        return it != _alarm_button_rects.end() && it->second.contains(pos);
    };
    if (button("ack_selected")) return _alarm_ack_selected();
    if (button("ack_all")) return _alarm_ack_all();
    for (const AlarmRowRect& row : _alarm_row_rects) {
        if (!row.rect.contains(pos)) continue;
        _alarm_selected_id = row.alarm_id;
        _alarm_selected_ackable = row.ackable;
        update();
        const std::string method = field_text(config, "ack_method");
        // The selection is set first because _alarm_ack_selected works on it. With an ack_method
        // other than these two a click on the row just selects it, and acknowledging is left to
        // the buttons.
        if ((method == "single_click" && !double_click) || (method == "double_click" && double_click))
            _alarm_ack_selected();
        return true;
    }
    return false;
}

// ---- painters ----------------------------------------------------------------------------------------

ViewerCache& HmiGraphicsObject::_viewer_cache() {
    // Created at first use, so objects that do not paint a cached viewer carry no cache.
    if (!viewer_cache_) viewer_cache_ = std::make_unique<ViewerCache>();
    return *viewer_cache_;
}

bool HmiGraphicsObject::_alarm_picture_kept() const {
    // Looks at the pointer directly instead of calling _viewer_cache(), so asking does not create
    // a cache.
    return viewer_cache_ && viewer_cache_->alarm_picture.picture.state == KeptPicture::State::made;
}

// Brings _alarm_runtime_rows up to date for a runtime paint, or returns early when the kept rows
// still hold. Whenever the rows are rebuilt or cleared, `generation` goes up; _paint_alarm_viewer
// compares it in place of the rows themselves.
void HmiGraphicsObject::_refresh_alarm_rows(const Json& config) {
    AlarmRowsCache& kept = _viewer_cache().alarms;
    if (!tags) {
        kept.valid = false;
        _alarm_runtime_rows.clear();
        kept.pending = 0;
        kept.sample_rows = false;
        ++kept.generation;
        return;
    }
    // The counters are read before the questions, so an answer is never newer than its stamp.
    const auto alarms = viewer_cache_enabled ? source_stamp(tags->alarm_source()) : std::nullopt;
    const auto history = viewer_cache_enabled ? source_stamp(tags->historian_reader()) : std::nullopt;
    // The permission is part of what is compared below: if it is withdrawn, `asked` no longer
    // equals kept.history_asked and the rows are built again without history.
    const bool asked = asks_history(field_text(config, "mode")) && tags->historian_reader() &&
                       _viewer_permission("HISTORY_VIEW");
    const double start = asked ? history_start_now(config) : 0.0;
    // Unchanged sources give the same rows while no event of the answer has left the window
    // (the answer is the newest events from the start on; a later start drops only older ones).
    if (alarms && history && kept.valid && kept.alarms.same(*alarms) && kept.history.same(*history) &&
        kept.history_asked == asked && (!asked || (start >= kept.history_start && kept.oldest_event >= start)) &&
        kept.config == config)
        return;
    double oldest = 0.0;
    // The old rows are moved out to serve as spares, so from here on the previous list is gone and
    // the new one must be stored even if it is empty.
    std::vector<Json> spares = std::move(_alarm_runtime_rows);
    _alarm_runtime_rows = _alarm_rows(config, asked, start, &oldest, &kept.pending, &spares);
    for (Json& row : spares) release_json(row);
    kept.sample_rows = false;
    ++kept.generation;
    // Without both counters, or with an event of unknown time, there is no way to tell when the
    // rows go stale, so the next paint builds them again. The fields below need not be set then,
    // since they are read only while `valid` holds.
    kept.valid = alarms && history && !std::isnan(oldest);
    if (!kept.valid) return;
    kept.config = config;
    kept.alarms = *alarms;
    kept.history = *history;
    kept.history_asked = asked;
    kept.history_start = start;
    kept.oldest_event = oldest;
}

// Gets the rows, lays out columns, rows and buttons, and then draws, either directly or through
// the kept picture. The rectangles filled here are the ones _alarm_runtime_click tests, so they
// must be set even when the drawing itself is skipped.
void HmiGraphicsObject::_paint_alarm_viewer(QPainter* p, const QRectF& r) {
    const Json config = _alarm_viewer_config();
    AlarmRowsCache& kept = _viewer_cache().alarms;
    if (runtime_mode) {
        _refresh_alarm_rows(config);
    } else {
        // The sample rows replace the real ones, so the kept answer no longer describes
        // _alarm_runtime_rows; marking it invalid makes the first runtime paint ask the sources.
        kept.valid = false;
        _alarm_runtime_rows.assign(sample_rows().begin(), sample_rows().end());
        kept.pending = pending_rows(_alarm_runtime_rows);
        // Raised only on the change from real rows to samples. Repeated design paints keep the
        // same generation, so the kept picture can be used again.
        if (!kept.sample_rows) ++kept.generation;
        kept.sample_rows = true;
    }
    const std::vector<Json>& rows = _alarm_runtime_rows;
    _alarm_row_rects.clear();
    _alarm_button_rects.clear();

    // Layout first (the row and button rectangles are taken on every paint), then drawing.
    const double L = r.left(), T = r.top(), W = r.width(), B = r.bottom();
    const double font_size = safe_float(config.value("font_size", Json(9)), 9.0);
    const double row_height = static_cast<double>(safe_int(config.value("row_height", Json(24)), 24));
    const std::string mode = field_text(config, "mode");
    const bool show_summary = field_truth(config, "show_summary", true);
    const bool show_ack_selected = field_truth(config, "show_ack_selected", true);
    const bool show_ack_all = field_truth(config, "show_ack_all", true);
    // Height reserved at the bottom: 28 for the bar, or a margin of 4 when nothing would be in it.
    // The later comparisons with 28.0 are exact because the value is one of these two constants.
    const double bar = show_summary || show_ack_selected || show_ack_all ? 28.0 : 4.0;

    struct Column {
        const ColumnSpec* spec;
        double x, width;
    };
    std::vector<Column> columns;
    double weights = 0.0;
    if (config.contains("columns") && config["columns"].is_array())
        for (const auto& key : config["columns"])
            if (const ColumnSpec* spec = column_spec(to_text(key))) {
                columns.push_back({spec, 0, 0});
                weights += spec->weight;
            }
    const double A = std::max(10.0, W - 4);
    double x = L + 2;
    // Columns share the width by weight. With time (1.35) and message (2.2) in a width of 710, the
    // sum is 3.55 and they get 270 and 440.
    for (auto& column : columns) {
        column.x = x;
        column.width = weights > 0 ? A * column.spec->weight / weights : 0;
        x += column.width;
    }
    const double header = field_truth(config, "show_headers", true) ? 24.0 : 0.0;
    const double rows_top = T + 28 + header;
    const double rows_bottom = B - bar;
    // Whole rows that fit, counting a row as at least 18 high. For 250 of space, height 24 gives
    // 10 rows and height 10 gives 13. A viewer too small for its header gives 0, not a negative
    // number cast to unsigned.
    const auto visible =
        static_cast<std::size_t>(std::max(0.0, std::floor((rows_bottom - rows_top) / std::max(18.0, row_height))));
    // Entry i belongs to rows[i]; the drawing below depends on this pairing. Id and ackable flag
    // are copied so that a click does not have to go back to the rows.
    for (std::size_t i = 0; i < rows.size() && i < visible; ++i)
        _alarm_row_rects.push_back({QRectF(L + 2, rows_top + static_cast<double>(i) * row_height, A, row_height),
                                    field_text(rows[i], "alarm_id"), field_truth(rows[i], "_ackable", false)});
    const QRectF bar_rect(L + 2, B - 27, W - 4, 26);
    // Left edge of the leftmost button, or -1 while there is none; the summary text ends before
    // it.
    double leftmost = -1;
    if (bar == 28.0) {
        double right = bar_rect.right() - 4;
        // Places buttons from right to left with a gap of 5. Starting at right = 396, "ack_all"
        // takes 312 to 396 and "ack_selected" then takes 249 to 307.
        const auto add_button = [&](const char* key, double width) {
            const QRectF rect(right - width, bar_rect.top() + 3, width, bar_rect.height() - 6);
            _alarm_button_rects[key] = rect;
            leftmost = rect.left();
            right = rect.left() - 5;
        };
        if (show_ack_all) add_button("ack_all", 84);
        if (show_ack_selected) add_button("ack_selected", 58);
    }

    const QFont title_font = _text_font(QStringLiteral("Segoe UI"), 10, true);
    const QFont header_font = _text_font(QStringLiteral("Segoe UI"), std::max(6.0, font_size - 1), true);
    const QFont cell_font = _text_font(QStringLiteral("Segoe UI"), font_size, false);
    const QFont button_font = _text_font(QStringLiteral("Segoe UI"), 8, true);
    const QFont summary_font = _text_font(QStringLiteral("Segoe UI"), 8, false);

    // Frame and content are separate functions taking a painter, because draw_kept_picture
    // receives them as two parts.
    const auto frame = [&](QPainter* q) {
        q->setPen(QPen(QColor("#52606b"), 1.0));
        q->setBrush(QColor("#11171c"));
        q->drawRect(r.adjusted(1, 1, -1, -1));
    };
    // Whatever this reads must be covered by AlarmPictureKey, directly or through the generation.
    // A new input missing from the key would leave the old picture on screen after it changes.
    const auto content = [&](QPainter* q) {
        q->setPen(Qt::NoPen);
        q->setBrush(QColor("#202a31"));
        q->drawRect(QRectF(L + 1, T + 1, W - 2, 28));
        const char* title = mode == "CURRENT" ? "ALARMAS ACTUALES"
                            : mode == "HISTORY" ? "HISTÓRICO DE ALARMAS"
                                                : "ALARMAS / HISTÓRICO";
        draw_text(q, QRectF(L + 8, T + 1, W - 16, 26), QColor("#eaf0f4"), title_font, Qt::AlignLeft | Qt::AlignVCenter,
                  QString::fromUtf8(title));
        if (header > 0) {
            q->setPen(Qt::NoPen);
            q->setBrush(QColor("#182127"));
            q->drawRect(QRectF(L + 1, T + 28, W - 2, 24));
            const std::string font_key = header_font.key().toStdString();
            for (const auto& column : columns)
                draw_elided_text(q, QRectF(column.x + 4, T + 28, std::max(0.0, column.width - 7), 24), QColor("#aeb9c1"),
                                 header_font, font_key, Qt::AlignLeft | Qt::AlignVCenter,
                                 QString::fromUtf8(column.spec->header));
        }
        const std::string cell_font_key = cell_font.key().toStdString();
        const ColumnSpec* const ack_spec = column_spec("ack");
        const QColor cell_pen("#eef2f5"), pending_pen("#ffcf55");
        for (std::size_t i = 0; i < _alarm_row_rects.size(); ++i) {
            const Json& row = rows[i];
            const QRectF& rect = _alarm_row_rects[i].rect;
            q->setPen(Qt::NoPen);
            // A row without an id is never the selected one ("" is also "nothing selected").
            if (runtime_mode && !_alarm_selected_id.empty() && _alarm_row_rects[i].alarm_id == _alarm_selected_id) {
                q->setBrush(QColor("#36556a"));
                q->drawRect(rect);
            } else if (i % 2 == 1) {
                q->setBrush(QColor("#151e24"));
                q->drawRect(rect);
            }
            // A valid colour sent with the alarm wins over the colour of its priority.
            const QColor state_colour = colour(field_text(row, "state_color"));
            q->setBrush(state_colour.isValid() ? state_colour : priority_colour(field_text(row, "priority")));
            q->drawRect(QRectF(rect.left(), rect.top(), 4, rect.height()));
            const bool acked = field_truth(row, "_acked", false);
            for (const auto& column : columns) {
                // Comparing table pointers replaces a string comparison per cell; it picks out the
                // pending ones for the warning colour.
                const bool ack_column = column.spec == ack_spec;
                draw_elided_text(q, QRectF(column.x + 4, rect.top(), std::max(1.0, column.width - 7), row_height),
                                 ack_column && !acked ? pending_pen : cell_pen, cell_font, cell_font_key,
                                 Qt::AlignLeft | Qt::AlignVCenter, qs(_alarm_column_text(row, column.spec->key)));
            }
        }
        if (rows.empty())
            draw_text(q, QRectF(L + 4, rows_top, W - 8, std::max(20.0, rows_bottom - rows_top)), QColor("#7f8c95"),
                      cell_font, Qt::AlignCenter, QStringLiteral("Sin alarmas para el filtro seleccionado"));

        if (bar != 28.0) return;
        q->setPen(Qt::NoPen);
        q->setBrush(QColor("#202a31"));
        q->drawRect(bar_rect);
        for (const auto& [name, label] : {std::pair{"ack_all", "ACK TODAS"}, std::pair{"ack_selected", "ACK"}}) {
            const auto it = _alarm_button_rects.find(name);
            if (it == _alarm_button_rects.end()) continue;
            q->setPen(QPen(QColor("#4e9bc4"), 1.0));
            q->setBrush(QColor("#2d6f93"));
            q->drawRoundedRect(it->second, 3, 3);
            draw_text(q, it->second, QColor("#ffffff"), button_font, Qt::AlignCenter, QString::fromUtf8(label));
        }
        if (show_summary) {
            // The text runs up to 5 before the buttons, or to the bar's end without any, and keeps
            // a width of at least 10. The row count includes rows that do not fit on screen, and
            // the pending count covers the same rows.
            const double xb = leftmost >= 0 ? leftmost - 5 : bar_rect.right() - 4;
            const QRectF box(bar_rect.left() + 5, bar_rect.top(), std::max(10.0, xb - bar_rect.left() - 8),
                             bar_rect.height());
            draw_text(q, box, QColor("#cbd5db"), summary_font, Qt::AlignLeft | Qt::AlignVCenter,
                      QStringLiteral("Filas: %1   Pendientes ACK: %2").arg(rows.size()).arg(kept.pending));
        }
    };

    if (!viewer_cache_enabled) {
        frame(p);
        content(p);
        return;
    }
    // The picture is redrawn from what it was kept with while none of its key has changed.
    AlarmPicture& picture = _viewer_cache().alarm_picture;
    AlarmPictureKey& key = picture.key;
    const QRectF area = boundingRect();
    // Outside runtime mode the selection is not drawn, so an empty id goes into the key and a
    // leftover selection does not force a redraw.
    const std::string selected = runtime_mode ? _alarm_selected_id : std::string();
    // The generation stands for both rows and pending count. The font count is tested before the
    // indexing because a new key has no fonts yet, and the configuration is compared last as the
    // largest part.
    const bool same = key.rows == kept.generation && key.rect == r && key.area == area &&
                      key.runtime == runtime_mode && key.selected == selected && key.fonts.size() == 5 &&
                      key.fonts[0] == title_font && key.fonts[1] == header_font && key.fonts[2] == cell_font &&
                      key.fonts[3] == button_font && key.fonts[4] == summary_font && key.config == config;
    if (!same) {
        key.rows = kept.generation;
        key.config = config;
        key.rect = r;
        key.area = area;
        key.runtime = runtime_mode;
        key.selected = selected;
        key.fonts = {title_font, header_font, cell_font, button_font, summary_font};
    }
    // The key is updated before this call, and `same` still holds the earlier result, which tells
    // the function whether the picture made before may be used.
    draw_kept_picture(p, picture.picture, same, area, r.adjusted(1, 1, -1, -1), frame, content);
}

namespace {

// Tags for the trend and the data table: the non-blank trend_tags in their order, duplicates
// included, or the object's own tag if that leaves none. The result is empty when neither exists.
std::vector<std::string> viewer_tags(const HmiObject& record) {
    std::vector<std::string> names;
    const Json& bindings = record.bindings();
    if (bindings.is_object() && bindings.contains("trend_tags") && bindings["trend_tags"].is_array())
        for (const auto& tag : bindings["trend_tags"]) {
            const std::string name = trimmed(to_text(tag));
            if (!name.empty()) names.push_back(name);
        }
    if (names.empty() && !trimmed(record.tag()).empty()) names.push_back(trimmed(record.tag()));
    return names;
}

}  // namespace

// Draws background and grid on each paint, then the curves of up to four tags. The work is
// layered: samples are asked again when the kept answer no longer holds, segments are computed
// again for new samples or another rectangle, and otherwise the cached layer is drawn.
void HmiGraphicsObject::_paint_historical_trend(QPainter* p, const QRectF& r) {
    const double L = r.left(), T = r.top(), R = r.right(), B = r.bottom(), W = r.width(), H = r.height();
    p->setPen(QPen(QColor("#3b4a55"), 1.0));
    p->setBrush(QColor("#11171c"));
    p->drawRect(r.adjusted(1, 1, -1, -1));
    p->setPen(QPen(QColor("#25303a"), 1.0));
    for (int i = 1; i <= 4; ++i) {
        const double y = T + i * H / 5.0;
        p->drawLine(QPointF(L + 5, y), QPointF(R - 5, y));
    }
    HistorianReader* reader = tags ? tags->historian_reader() : nullptr;
    const std::vector<std::string> names = viewer_tags(data);
    // Checked before the cache is touched, so a session without the permission gets the
    // placeholder even if samples are still kept.
    if (!reader || names.empty() || !_viewer_permission("HISTORY_VIEW")) {
        p->setPen(QColor("#73818b"));
        p->drawText(r, Qt::AlignCenter, QStringLiteral("HISTÓRICO"));
        return;
    }
    const Json& bindings = data.bindings();
    double minutes = bindings.is_object() ? safe_float(bindings.value("history_minutes", Json(60)), 60.0) : 60.0;
    // Zero minutes would make an empty window, so it is read as the default hour.
    if (minutes == 0.0) minutes = 60.0;
    TrendCache local;
    // With caching off, a cache that lives for this one paint takes its place, so the code below
    // is the same in both cases.
    TrendCache& kept = viewer_cache_enabled ? _viewer_cache().trend : local;
    // Read before the samples are queried. If the source changes in between, the stamp is the
    // older one and the next paint asks again, at worst once too often.
    const auto stamp = viewer_cache_enabled ? source_stamp(reader) : std::nullopt;
    const double now = epoch_now();
    const double start = now - minutes * 60.0, end = now;
    // An unchanged source answers the same while no sample of the answer has left the window
    // (the newest samples of the window lie after the new start) and none has come into it
    // (the first stored sample after the old end is after the new end too; asked once, at
    // the first repaint that could use the answer).
    bool same = stamp && kept.valid && kept.reader.same(*stamp) && kept.names == names && kept.minutes == minutes &&
                start >= kept.start && end >= kept.end && kept.oldest >= start;
    // Asks for the first sample after the old end, one per tag. nextafter leaves out the end
    // itself, which the kept answer already covered. With no later sample the result stays
    // infinite, and the kept answer is not given up on this account.
    if (same && !kept.next_after) {
        try {
            double next = std::numeric_limits<double>::infinity();
            const auto later = reader->query_sample_points(
                names, std::nextafter(kept.end, std::numeric_limits<double>::infinity()), std::nullopt, 1,
                SampleWindow::Oldest);
            for (const auto& answer : later)
                for (const SamplePoint& sample : answer) take_earliest(next, sample.stored);
            kept.next_after = next;
        } catch (...) {
            // NaN makes `end < *kept.next_after` false, so after a failed question the samples are
            // read again below.
            kept.next_after = std::numeric_limits<double>::quiet_NaN();
        }
    }
    same = same && kept.next_after && end < *kept.next_after;
    if (!same) {
        // Cleared before the query, so that a failure leaves no cache that looks valid. `drawn`
        // goes too, because the segments belong to the old samples.
        kept.valid = false;
        kept.drawn = false;
        bool answered = true;
        std::vector<std::vector<SamplePoint>> samples;
        try {
            samples = reader->query_sample_points(names, start, end, 1000, SampleWindow::Newest);
        } catch (...) {
            samples.clear();
            answered = false;
        }
        // Every answer counts for the oldest, the tags past the fourth (not drawn) too.
        double oldest = std::numeric_limits<double>::infinity();
        for (const auto& answer : samples)
            for (const SamplePoint& sample : answer) take_earliest(oldest, sample.stored);
        // The series reuse their buffers from one answer to the next.
        std::size_t used = 0;
        // The limit of four matches the number of colours in SERIES. `used` counts the series
        // kept, while `i` remains the tag's position, so a tag keeps its colour when one before it
        // has no data.
        for (std::size_t i = 0; i < names.size() && i < 4 && i < samples.size(); ++i) {
            const std::vector<SamplePoint>& answer = samples[i];
            if (answer.empty()) continue;
            if (used == kept.series.size()) kept.series.emplace_back();
            TrendSeries& series = kept.series[used];
            series.index = i;
            series.points.clear();
            series.points.reserve(answer.size());
            for (const SamplePoint& sample : answer)
                if (sample.drawable) series.points.emplace_back(sample.t, sample.v);
            // A line needs two drawable points. Otherwise `used` stays, the next tag overwrites
            // this slot, and the resize drops what is left over. The geometry below relies on this
            // when it takes front() and size() - 1.
            if (answer.size() >= 2 && series.points.size() >= 2) ++used;
        }
        kept.series.resize(used);
        if (stamp && answered) {
            // A window that is not finite, for example from a NaN setting, or a sample of unknown
            // time cannot be compared at the next paint, so such an answer is drawn once and not
            // kept.
            kept.valid = std::isfinite(start) && std::isfinite(end) && !std::isnan(oldest);
            kept.reader = *stamp;
            kept.names = names;
            kept.minutes = minutes;
            kept.start = start;
            kept.end = end;
            kept.oldest = oldest;
            kept.next_after.reset();
        }
    }
    if (kept.series.empty()) return;
    if (!kept.drawn || kept.rect != r) {
        // Drawn as separate segments (square caps close the corners): stroking one wide
        // polyline that folds on itself costs seconds for a thousand noisy samples.
        for (TrendSeries& series : kept.series) {
            // Each series is scaled to its own lowest and highest value and its own first and last
            // time, so the heights of two curves cannot be compared with each other.
            const std::vector<QPointF>& points = series.points;
            double v_min = points.front().y(), v_max = v_min;
            for (const auto& point : points) {
                v_min = std::min(v_min, point.y());
                v_max = std::max(v_max, point.y());
            }
            // The tiny minimum prevents a division by zero. A constant series then lies on the
            // bottom line of the plot, since every value equals v_min.
            const double span = std::max(v_max - v_min, 1e-9);
            const double t0 = points.front().x();
            const double t1 = std::max(points.back().x(), t0 + 1e-9);
            series.segments.clear();
            series.segments.reserve(points.size() - 1);
            QPointF previous;
            for (std::size_t k = 0; k < points.size(); ++k) {
                // The plot leaves 6 at the left, right and bottom and 12 at the top: the highest
                // value lands at B - 6 - (H - 18), which is T + 12.
                const QPointF at(L + 6 + (points[k].x() - t0) / (t1 - t0) * (W - 12),
                                 B - 6 - (points[k].y() - v_min) / span * (H - 18));
                if (k > 0) series.segments.emplace_back(previous, at);
                previous = at;
            }
        }
        // The series are one cached layer keyed by the drawn segments themselves: a repaint
        // with the same answer blits the stroked lines instead of stroking them again.
        // A segment's bytes are its x1, y1, x2, y2.
        static_assert(sizeof(QLineF) == 4 * sizeof(double), "QLineF holds its four coordinates only");
        kept.bounds = QRectF();
        kept.key = "trend_series";
        std::size_t size = kept.key.size();
        for (const TrendSeries& series : kept.series) size += 8 + series.segments.size() * sizeof(QLineF);
        kept.key.reserve(size);
        // The key holds a separator, the series index and the raw segment bytes for each series.
        // The index has to be in it because it selects the colour: the same line for another tag
        // must not find the old layer.
        for (const TrendSeries& series : kept.series) {
            kept.key += '\x1f';
            kept.key += std::to_string(series.index);
            for (const QLineF& segment : series.segments)
                kept.bounds |= QRectF(segment.p1(), segment.p2()).normalized();
            kept.key.append(reinterpret_cast<const char*>(series.segments.data()),
                            series.segments.size() * sizeof(QLineF));
        }
        kept.rect = r;
        kept.drawn = true;
    }
    // Indexed by TrendSeries::index, which the loop over the names keeps below 4.
    static const char* SERIES[] = {"#00a8e8", "#39c172", "#ffb84d", "#ff5a5a"};
    const auto stroke = [&](QPainter* q) {
        for (const TrendSeries& series : kept.series) {
            q->setPen(QPen(QColor(SERIES[series.index]), 2.0, Qt::SolidLine, Qt::SquareCap));
            q->setBrush(Qt::NoBrush);
            q->drawLines(series.segments.data(), static_cast<int>(series.segments.size()));
        }
    };
    // The bounds are those of the bare lines; the margin of 2 leaves room for the pen's half width
    // of 1 and the square caps.
    draw_cached_layer(p, kept.bounds.adjusted(-2, -2, 2, 2), kept.key, stroke);
    // Leaves the painter with the pen and brush of the last series, whether the layer was stroked
    // now or taken from the cache. back() is valid because an empty series list has returned
    // above.
    p->setPen(QPen(QColor(SERIES[kept.series.back().index]), 2.0, Qt::SolidLine, Qt::SquareCap));
    p->setBrush(Qt::NoBrush);
}

void HmiGraphicsObject::_paint_data_table(QPainter* p, const QRectF& r) {
    const double L = r.left(), T = r.top(), W = r.width(), H = r.height();
    p->setPen(QPen(QColor("#3b4a55"), 1.0));
    p->setBrush(QColor("#11171c"));
    p->drawRect(r.adjusted(1, 1, -1, -1));
    p->setPen(Qt::NoPen);
    p->setBrush(QColor("#202a31"));
    p->drawRect(QRectF(L + 1, T + 1, W - 2, 26));
    draw_text(p, QRectF(L + 7, T + 1, W - 14, 25), QColor("#eaf0f4"), _text_font(QStringLiteral("Segoe UI"), 9, true),
              Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("REGISTRO DE DATOS"));
    const std::vector<std::string> names = viewer_tags(data);
    // Rows of 24 below the title, at least one even in a tiny object. A height of 130 gives (130 -
    // 34) / 24 = 4 rows; further tags are not shown.
    const auto fit = static_cast<std::size_t>(std::max(1.0, std::floor((H - 34) / 24)));
    const QFont font = _text_font(QStringLiteral("Segoe UI"), 9, false);
    for (std::size_t k = 0; k < names.size() && k < fit; ++k) {
        const double y = T + 32 + 24.0 * static_cast<double>(k);
        draw_text(p, QRectF(L + 8, y, 0.55 * W, 22), QColor("#cbd5db"), font, Qt::AlignLeft | Qt::AlignVCenter,
                  qs(names[k]));
        // The value is read from the tag store at each paint, with an empty text as the fallback.
        // Without a store the names are still listed, with empty values.
        const std::string value = tags ? to_text(tags->get(names[k], Json(""))) : std::string();
        draw_text(p, QRectF(L + 0.58 * W, y, 0.38 * W, 22), QColor("#57d38c"), font, Qt::AlignRight | Qt::AlignVCenter,
                  qs(value));
    }
}

// Paints the audit events and returns how many rows were drawn, 0 when the message for no events
// is shown instead.
std::size_t HmiGraphicsObject::_paint_audit_viewer(QPainter* p, const QRectF& r) {
    const double L = r.left(), T = r.top(), W = r.width(), B = r.bottom();
    p->setPen(QPen(QColor("#3b4a55"), 1.0));
    p->setBrush(QColor("#10161b"));
    p->drawRect(r.adjusted(1, 1, -1, -1));
    p->setPen(Qt::NoPen);
    p->setBrush(QColor("#1f2a31"));
    p->drawRect(QRectF(L + 1, T + 1, W - 2, 28));
    draw_text(p, QRectF(L + 8, T + 1, W - 16, 27), QColor("#edf3f7"), _text_font(QStringLiteral("Segoe UI"), 9, true),
              Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("AUDIT TRAIL"));
    std::vector<Json> events;
    AuditSource* audit = tags ? tags->audit_source() : nullptr;
    if (audit && _viewer_permission("AUDIT_VIEW")) {
        const Json& bindings = data.bindings();
        const Json settings = bindings.is_object() ? bindings.value("audit_viewer", Json::object()) : Json::object();
        // A missing max_rows or settings that are not an object give 50, and the number is kept
        // within 1 to 200: 0 becomes 1, and 5000 becomes 200.
        const int limit = static_cast<int>(
            clamp_int(settings.is_object() ? safe_int(settings.value("max_rows", Json(50)), 50) : 50, 1, 200));
        try {
            events = audit->query(limit, Json());
        } catch (...) {
            events.clear();
        }
    }
    // No source, no permission, a failed query and an empty answer all end here with the same
    // message.
    if (events.empty()) {
        draw_text(p, r.adjusted(8, 34, -8, -8), QColor("#788792"), _text_font(QStringLiteral("Segoe UI"), 9, false),
                  Qt::AlignCenter, QStringLiteral("Sin eventos de auditoría"));
        return 0;
    }
    // Headings with their shares of the width. The shares add up to 1, so the columns fill W - 4;
    // a new column has to take its share from the others and needs the arrays and loops of four
    // enlarged.
    static const std::pair<const char*, double> COLUMNS[] = {
        {"Hora", 0.16}, {"Usuario", 0.15}, {"Acción", 0.22}, {"Descripción", 0.47}};
    double xs[4];
    double widths[4];
    double x = L + 2;
    for (int c = 0; c < 4; ++c) {
        xs[c] = x;
        widths[c] = (W - 4) * COLUMNS[c].second;
        x += widths[c];
    }
    const double top = T + 29;
    p->setPen(Qt::NoPen);
    p->setBrush(QColor("#182127"));
    p->drawRect(QRectF(L + 1, top, W - 2, 22));
    const QFont header_font = _text_font(QStringLiteral("Segoe UI"), 8, true);
    const std::string header_key = header_font.key().toStdString();
    for (int c = 0; c < 4; ++c)
        draw_elided_text(p, QRectF(xs[c] + 4, top, widths[c] - 8, 22), QColor("#bfcbd2"), header_font, header_key,
                         Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(COLUMNS[c].first));
    // Rows of 22 under the heading, at least one: with 100 left, 4 rows fit.
    const auto fit = static_cast<std::size_t>(std::max(1.0, std::floor((B - top - 22) / 22)));
    const QFont font = _text_font(QStringLiteral("Segoe UI"), 8, false);
    const std::string font_key = font.key().toStdString();
    std::size_t shown = 0;
    for (const Json& event : events) {
        if (shown >= fit) break;
        // An entry that is not an object is passed over without using a row. Position and striping
        // follow `shown`, not the entry's place in the list, so no gap appears.
        if (!event.is_object()) continue;
        const double y = top + 22 + 22.0 * static_cast<double>(shown);
        if (shown % 2 == 1) {
            p->setPen(Qt::NoPen);
            p->setBrush(QColor("#121b20"));
            p->drawRect(QRectF(L + 2, y, W - 4, 22));
        }
        // Only an event that says it failed is drawn in red; one without a "success" field counts
        // as successful.
        const QColor pen(field_truth(event, "success", true) ? "#d8e1e6" : "#ef7777");
        std::string time = field_text(event, "ts_iso");
        // Takes the clock part of an ISO time: "2026-08-13T20:47:05" gives "20:47:05". A shorter
        // text is shown as it is, which also keeps substr within its range.
        if (time.size() >= 19) time = time.substr(11, 8);
        const std::string cells[4] = {time, field_text(event, "user_name"), field_text(event, "action_type"),
                                      field_text(event, "description")};
        // Long texts are cut to 80 before being elided, which bounds the text to be measured for a
        // narrow cell.
        for (int c = 0; c < 4; ++c)
            draw_elided_text(p, QRectF(xs[c] + 4, y, widths[c] - 8, 22), pen, font, font_key,
                             Qt::AlignLeft | Qt::AlignVCenter, cut(cells[c], 80));
        ++shown;
    }
    return shown;
}

}  // namespace orva
