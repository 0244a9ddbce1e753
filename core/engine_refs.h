// What the run-time engines hung on the tag table offer to the action engine and the
// screen objects. Each reference is a small abstract interface, implemented by a QObject
// of the engine layer; the tag table holds it through EngineRef so that it clears itself
// when the engine goes away. An absent reference means the feature is off. A caller that
// asks a permission or a gate treats an engine call that throws as a refusal (fail_closed).
#pragma once
#include <QObject>
#include <QPointer>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/json.h"
#include "core/base/json_fields.h"

namespace orva {

// The answer of an operator-triggered engine operation: success flag and Spanish message.
struct OpResult {
    bool ok = false;
    std::string message;
};

// Runs an engine query; an exception counts as "no".
template <typename F>
bool fail_closed(F&& ask) noexcept {
    try {
        return static_cast<bool>(ask());
    } catch (...) {
        return false;
    }
}

// The security engine's table from action type to the permission it needs. The action
// engine reads it only to name a refused permission.
inline constexpr std::array<std::pair<const char*, const char*>, 14> ACTION_PERMISSION{{
    {"SET_BIT", "TAG_WRITE"},
    {"RESET_BIT", "TAG_WRITE"},
    {"TOGGLE_BIT", "TAG_WRITE"},
    {"MOMENTARY_BIT", "TAG_WRITE"},
    {"WRITE_VALUE", "TAG_WRITE"},
    {"INCREMENT", "TAG_WRITE"},
    {"DECREMENT", "TAG_WRITE"},
    {"RUN_MACRO", "TAG_WRITE"},
    {"ACK_ALL_ALARMS", "ALARM_ACK"},
    {"ACK_ALARM", "ALARM_ACK"},
    {"EXPORT_PROFILE", "DATA_EXPORT"},
    {"PUSH_CONNECTOR", "DATA_PUSH"},
    {"APPLY_RECIPE", "RECIPE_APPLY"},
    {"CAPTURE_RECIPE", "RECIPE_CAPTURE"},
}};

// The permission of an (upper-cased) action type, or nullopt when the table has none.
inline std::optional<std::string> action_permission_of(std::string_view type) {
    for (const auto& [kind, permission] : ACTION_PERMISSION)
        if (type == kind) return std::string(permission);
    return std::nullopt;
}

// `security_source`: login, sessions and authorisation. Object records are passed in
// their stored (dict) form.
class SecuritySource {
public:
    virtual ~SecuritySource() = default;
    virtual bool can_execute_action(const std::string& type, const Json& action) = 0;
    // Names the permission of a refused action; the shared table unless the engine differs.
    virtual std::optional<std::string> action_permission(const std::string& type) const {
        return action_permission_of(type);
    }
    virtual bool can_view_object(const Json& object) = 0;
    virtual bool can_operate_object(const Json& object) = 0;
    virtual bool can(const std::string& permission) = 0;
    // Emits the engine's permission_denied and records "ACCESS_DENIED".
    virtual void deny(const std::string& permission, const std::string& context) = 0;
    virtual void request_login() = 0;
    virtual void request_password_change() = 0;
    virtual void request_user_admin() = 0;
    virtual void logout(const std::string& reason) = 0;  // callers without one pass "USER"

    // Identity and screen access. The defaults describe an engine that enforces security
    // and has nobody logged in; the security engine answers them itself.
    virtual bool is_enabled() { return true; }
    // "OPERADOR" while security is off, "GUEST" without a session, else the session's user.
    virtual std::string current_username() { return "GUEST"; }
    // The session's role ids; empty without a session.
    virtual std::vector<std::string> current_role_ids() { return {}; }
    // May the current user open the screen of this name.
    virtual bool can_access_screen(const std::string& screen_name) {
        (void)screen_name;
        return can("SCREEN_VIEW");
    }
};

// One operator action for the audit trail.
struct AuditAction {
    std::string action_type;
    std::string user_name = "OPERADOR";
    std::string description;
    std::string object_name;
    std::string screen;
    std::string tag;
    Json old_value;
    Json new_value;
    bool success = true;
    Json details = Json::object();
    std::string source = "RUNTIME";
    std::string category = "OPERATOR";
};

// One tag change for the audit trail.
struct AuditTagChange {
    std::string tag;
    Json old_value;
    Json new_value;
    std::string action_type = "TAG_CHANGE";
    std::string user_name = "OPERADOR";
    std::string object_name;
    std::string screen;
    bool success = true;
    std::string source = "RUNTIME";
};

// `audit_source`: the audit trail. While absent nothing is recorded and the gate is open.
class AuditSource {
public:
    virtual ~AuditSource() = default;
    virtual bool can_execute_operator_action() = 0;
    virtual bool record_action(const AuditAction& action) = 0;
    virtual bool record_tag_change(const AuditTagChange& change) = 0;
    // Stored events, newest first; `filters` is a record of optional filters (or null).
    virtual std::vector<Json> query(int limit, const Json& filters) = 0;
};

// `alarm_source`: the alarm engine or the remote alarm mirror. The implementing QObject
// also emits a `changed()` signal when its list changes.
class AlarmSource {
public:
    virtual ~AlarmSource() = default;
    virtual std::vector<Json> snapshot() = 0;  // active alarms, definition + state
    // A change counter: grows whenever the snapshot (or `by_id`) may answer differently,
    // values and qualities included. nullopt: the source keeps none; ask it every time.
    virtual std::optional<std::uint64_t> revision() { return std::nullopt; }
    virtual int active_count() = 0;
    virtual bool ack(const std::string& alarm_id, const std::string& user_name) = 0;
    virtual bool ack_all(const std::string& user_name) = 0;
};

// `alarm_engine`: the alarm engine itself (the mirror is never held here).
class AlarmEngineInterface : public AlarmSource {
public:
    // Alarm id -> normalised definition.
    virtual Json by_id() = 0;
};

// `historian_engine`: held for lifetime only; nothing is called through it.
class HistorianEngineInterface {
public:
    virtual ~HistorianEngineInterface() = default;
};

// Filters of the stored alarm history; empty texts and absent bounds filter nothing.
struct AlarmHistoryQuery {
    int limit = 1000;
    std::optional<double> start_epoch;
    std::optional<double> end_epoch;
    std::string text;
    std::string priority;
    std::string event_type;
    std::string group;
    std::string state;
};

// Which samples of a window a query limited per tag returns; answered oldest first either
// way. Oldest: the window's first `limit` (the stored rule); Newest: its last `limit` (what
// a trend shows).
enum class SampleWindow { Oldest, Newest };

// One stored sample as the dataset rows take it: ts_iso as text, then value_text,
// value_real and quality, each "" when missing or null.
struct SampleCells {
    std::string stamp;
    Json value;
    Json value_real;
    Json quality;

    // From a sample's four cells (null for a missing one).
    static SampleCells from(Json ts_iso, Json value_text, Json value_real, Json quality) {
        SampleCells cells;
        cells.stamp = stamp_text(std::move(ts_iso));
        cells.value = cell(std::move(value_text));
        cells.value_real = cell(std::move(value_real));
        cells.quality = cell(std::move(quality));
        return cells;
    }
    static std::string stamp_text(Json ts_iso) {
        return ts_iso.is_string() ? std::move(ts_iso.get_ref<std::string&>()) : to_text(ts_iso);
    }
    static Json cell(Json value) { return value.is_null() ? Json("") : std::move(value); }
};

// One stored sample as a trend draws it: the time it is stored under, and its point when
// both its time and its value read as finite numbers (value_real, else value_text when
// value_real is null).
struct SamplePoint {
    double stored = std::numeric_limits<double>::quiet_NaN();  // ts_epoch when a number, else NaN
    double t = 0.0, v = 0.0;                                   // the point; 0 when not drawable
    bool drawable = false;

    // From a sample's fields (null for a missing one); value_text is read only when
    // value_real is null, so a reader may pass null for it otherwise.
    static SamplePoint from(const Json& ts_epoch, const Json& value_real, const Json& value_text) {
        SamplePoint point;
        if (ts_epoch.is_number()) point.stored = ts_epoch.get<double>();
        double t = 0.0, v = 0.0;
        if (!reads_as_real(ts_epoch, &t) || !std::isfinite(t)) return point;
        if (!reads_as_real(value_real.is_null() ? value_text : value_real, &v) || !std::isfinite(v)) return point;
        point.t = t;
        point.v = v;
        point.drawable = true;
        return point;
    }
    // From a sample record (anything but an object: no time, no point).
    static SamplePoint from(const Json& sample) {
        static constexpr std::string_view keys[] = {"ts_epoch", "value_real", "value_text"};
        static const Json missing;
        if (!sample.is_object()) return SamplePoint();
        const Json* at[std::size(keys)];
        find_fields(sample, keys, at);
        return from(at[0] ? *at[0] : missing, at[1] ? *at[1] : missing, at[2] ? *at[2] : missing);
    }
    // From a time and a value both stored as reals: what the fields of those numbers give.
    static SamplePoint from(double ts_epoch, double value_real) {
        SamplePoint point;
        point.stored = ts_epoch;
        if (!std::isfinite(ts_epoch) || !std::isfinite(value_real)) return point;
        point.t = ts_epoch;
        point.v = value_real;
        point.drawable = true;
        return point;
    }
};

// `historian_reader`: the per-project data-services database. Database errors reach the
// caller as exceptions.
class HistorianReader {
public:
    virtual ~HistorianReader() = default;
    // A change counter: grows whenever a query may answer differently for the same bounds
    // (stored samples or alarm events written, deleted or changed by anyone). nullopt: the
    // reader keeps none; ask it every time. A count read before a query covers its answer.
    virtual std::optional<std::uint64_t> revision() { return std::nullopt; }
    virtual std::vector<Json> query_alarm_history(const AlarmHistoryQuery& query) = 0;
    // Tag name -> samples between the bounds (inclusive), oldest first, the window's
    // oldest `limit_per_tag`.
    virtual std::map<std::string, std::vector<Json>> query_samples(
        const std::vector<std::string>& tags, std::optional<double> start_epoch,
        std::optional<double> end_epoch, int limit_per_tag) = 0;
    // The same with a choice of window end. This default reads the whole window and keeps
    // its newest samples; the database answers it with one query per tag.
    virtual std::map<std::string, std::vector<Json>> query_samples(
        const std::vector<std::string>& tags, std::optional<double> start_epoch,
        std::optional<double> end_epoch, int limit_per_tag, SampleWindow window) {
        if (window == SampleWindow::Oldest) return query_samples(tags, start_epoch, end_epoch, limit_per_tag);
        auto all = query_samples(tags, start_epoch, end_epoch, std::numeric_limits<int>::max());
        const std::size_t keep = limit_per_tag > 0 ? static_cast<std::size_t>(limit_per_tag) : 0;
        for (auto& entry : all) {
            auto& samples = entry.second;
            if (samples.size() > keep)
                samples.erase(samples.begin(), samples.end() - static_cast<std::ptrdiff_t>(keep));
        }
        return all;
    }
    // query_samples' answer as cells, per tag in the given order (none for a tag without
    // samples). This default converts query_samples' records; the database reads the cells
    // straight from its rows.
    virtual std::vector<std::vector<SampleCells>> query_sample_cells(const std::vector<std::string>& tags,
                                                                     std::optional<double> start_epoch,
                                                                     std::optional<double> end_epoch,
                                                                     int limit_per_tag) {
        auto all = query_samples(tags, start_epoch, end_epoch, limit_per_tag);
        // The four cells, moved out of the answer (of a repeated key the first, as find gives it).
        const auto take = [](Json& sample) {
            static constexpr std::string_view keys[] = {"ts_iso", "value_text", "value_real", "quality"};
            Json* at[std::size(keys)];
            find_fields(sample, keys, at);
            const auto cell = [](Json* field) { return field ? std::move(*field) : Json(); };
            return SampleCells::from(cell(at[0]), cell(at[1]), cell(at[2]), cell(at[3]));
        };
        std::vector<std::vector<SampleCells>> out(tags.size());
        std::map<std::string, std::size_t> first;  // a tag listed again takes a copy
        for (std::size_t t = 0; t < tags.size(); ++t) {
            const auto [seen, fresh] = first.emplace(tags[t], t);
            if (!fresh) {
                out[t] = out[seen->second];
                continue;
            }
            const auto found = all.find(tags[t]);
            if (found == all.end()) continue;
            out[t].reserve(found->second.size());
            for (Json& sample : found->second) out[t].push_back(take(sample));
        }
        return out;
    }
    // query_samples' answer as trend points, per tag in the given order (none for a tag
    // without samples). This default converts query_samples' records; the database reads
    // the points straight from its rows.
    virtual std::vector<std::vector<SamplePoint>> query_sample_points(const std::vector<std::string>& tags,
                                                                      std::optional<double> start_epoch,
                                                                      std::optional<double> end_epoch,
                                                                      int limit_per_tag, SampleWindow window) {
        const auto all = query_samples(tags, start_epoch, end_epoch, limit_per_tag, window);
        std::vector<std::vector<SamplePoint>> out(tags.size());
        for (std::size_t t = 0; t < tags.size(); ++t) {
            const auto found = all.find(tags[t]);
            if (found == all.end()) continue;
            out[t].reserve(found->second.size());
            for (const Json& sample : found->second) out[t].push_back(SamplePoint::from(sample));
        }
        return out;
    }
    // The newest `limit` samples of one tag, oldest first (none for a limit below 1).
    virtual std::vector<Json> recent_samples(const std::string& tag, int limit) {
        if (limit < 1) return {};
        auto found = query_samples({tag}, std::nullopt, std::nullopt, limit, SampleWindow::Newest);
        const auto it = found.find(tag);
        return it == found.end() ? std::vector<Json>{} : std::move(it->second);
    }
};

// `tag_mirror`: the link client of service mode. A mirrored row lives in the service: a
// write to it is handed on (write_requested) and never committed here, memory tags included.
class TagMirror {
public:
    virtual ~TagMirror() = default;
    virtual bool mirrors(const std::string& name) const = 0;
};

// `export_path_selector`: asks the user for an export file (profile record, suggested file
// name) and answers the chosen path, empty when cancelled.
using ExportPathSelector = std::function<std::string(const Json& profile, const std::string& suggested)>;

// `export_source`: the export manager.
class ExportSource {
public:
    virtual ~ExportSource() = default;
    // The written file's path, or nullopt (the message goes to the manager's failure signal).
    // `choose_path` may be empty (no chooser).
    virtual std::optional<std::string> trigger(const std::string& profile_id,
                                               const ExportPathSelector& choose_path,
                                               const std::string& reason) = 0;
};

// `integration_source`: the integration manager (HTTP push, MySQL, outbox).
class IntegrationSource {
public:
    virtual ~IntegrationSource() = default;
    virtual bool trigger(const std::string& connector_id, const std::string& reason) = 0;
};

// `recipe_source`: the recipe engine; it checks its own permissions and audits itself.
class RecipeSource {
public:
    virtual ~RecipeSource() = default;
    virtual OpResult apply(const std::string& recipe_id, const std::optional<std::string>& user_name) = 0;
    virtual OpResult capture(const std::string& recipe_id, const std::optional<std::string>& user_name) = 0;
    virtual void request_manager() = 0;
};

// `macro_source`: the macro engine. `system` is true when the RUN_MACRO action itself runs
// in system mode (a schedule or an alarm action); it is passed explicitly, never inferred
// from the user name.
class MacroSource {
public:
    virtual ~MacroSource() = default;
    virtual OpResult run(const std::string& macro_id, const std::optional<std::string>& user_name,
                         bool system) = 0;
};

// `popup_source`: the popup controller. `open` of a modal popup returns when it closes.
class PopupSource {
public:
    virtual ~PopupSource() = default;
    virtual OpResult open(const std::string& screen_name) = 0;
    virtual OpResult close_current() = 0;
};

// A nullable reference to an engine interface that clears itself when the engine's
// QObject is destroyed. The engine must be a QObject (checked when it is set).
template <typename Interface>
class EngineRef {
public:
    Interface* get() const { return owner_ ? iface_ : nullptr; }
    QObject* object() const { return owner_.data(); }
    explicit operator bool() const { return get() != nullptr; }

    void reset(Interface* engine = nullptr) {
        if (!engine) {
            owner_.clear();
            iface_ = nullptr;
            return;
        }
        QObject* owner = dynamic_cast<QObject*>(engine);
        if (!owner) throw TypeError("Una referencia de motor debe ser un QObject.");
        owner_ = owner;
        iface_ = engine;
    }

private:
    QPointer<QObject> owner_;
    Interface* iface_ = nullptr;
};

}  // namespace orva
