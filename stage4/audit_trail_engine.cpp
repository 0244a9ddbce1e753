/*
 * Decides whether an operator action, tag change or message belongs in the trail, makes room for
 * it or refuses it, then stores it and emits it as a signal. The three record calls share one
 * path: the selection test, maintain_limits(), new_event(), the caller's own fields, then
 * persist(). Limits, warnings and the operator gate work from the cached totals of the events
 * table, so code that changes the table must keep those totals in step or mark them invalid.
 * Settings pass through normalize_audit_settings() before use, which is why later reads convert
 * them without checking types. Exports reread stored events through the same filters as queries.
 */
#include "stage4/audit_trail_engine.h"

#include <QString>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/clock.h"
#include "core/base/coerce.h"
#include "core/base/ids.h"
#include "core/base/log.h"
#include "core/base/strings.h"
#include "stage4/tabular_writers.h"

namespace orva {

namespace {

Logger& log() { return named_logger("stage4.audit"); }

constexpr std::int64_t kNoMax = std::numeric_limits<std::int64_t>::max();

// Sent by the operator gate before an action runs; MSG_FDA_FULL is sent when an event itself is
// refused.
const char* const MSG_GATE_FULL = "Audit Trail alcanzó el límite configurado en estrategia FDA.";
const char* const MSG_FDA_FULL =
    "Audit Trail FDA lleno: los registros no se sobrescriben. Exporta/archiva el registro antes de continuar.";
const char* const MSG_FDA_WARNING = "Audit Trail FDA cercano al límite: exporta/archiva el registro.";

// A record that is not an object, a missing key and a null all give an empty string, so filters
// and export rows need no checks of their own.
std::string text_of(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    return it == record.end() || it->is_null() ? std::string() : to_text(*it);
}

// The search resumes after the inserted text, so a value that contains the placeholder is not
// expanded again and the loop ends. The searched text must not be empty, because an empty string
// matches at every position.
std::string replace_all(std::string text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// The time of day of an ISO time stamp to the millisecond ("HH:MM:SS.mmm"), never a part
// of its offset.
std::string time_of_day(const std::string& ts_iso) {
    // Nineteen characters reach to the seconds, so the cut at 11 and the search from 8 stay in
    // range. "2024-05-01T08:30:15.123456+00:00" leaves "08:30:15.123456+00:00", loses its offset
    // and is cut to "08:30:15.123". Without dropping the offset first, a stamp with no fraction
    // would give "08:30:15+00:".
    if (ts_iso.size() < 19) return {};
    std::string rest = ts_iso.substr(11);
    const std::size_t offset = rest.find_first_of("+-Z", 8);
    if (offset != std::string::npos) rest.erase(offset);
    return rest.substr(0, 12);
}

// Logs an event that could not be recorded, so the action leaves a trace; values and
// details stay out (they may hold what an operator typed).
void log_lost(const std::exception& e, const std::string& user, const std::string& type,
              const std::string& description, const std::string& object_name, const std::string& screen,
              const std::string& tag, bool success) {
    // The time written here is read when the failure is logged, so it can be slightly later than
    // the stamp the event carried.
    log().error("Evento de auditoría no guardado (" + std::string(e.what()) + "): " + iso_utc(clock().now()) + " | " +
                user + " | " + type + " | " + description + " | objeto=" + object_name + " pantalla=" + screen +
                " tag=" + tag + " resultado=" + (success ? "OK" : "ERROR"));
}

}  // namespace

// ---- settings -------------------------------------------------------------------------------

Json default_audit_settings() {
    return Json{{"enabled", false},          {"strategy", "CYCLIC"},      {"max_size_mb", 10.0},
                {"warning_percent", 80},     {"max_events", 50000},       {"strict_fda_block", true},
                {"log_all_actions", false},  {"actions", Json::array()},  {"logged_tags", Json::object()},
                {"storage_mode", "LOCAL"}};
}

// Laying the record over the defaults first guarantees that each key read below exists, and keeps
// unknown keys. A value of the wrong kind is then brought to the expected type, which the get
// calls in the engine rely on to not throw.
Json normalize_audit_settings(const Json& settings) {
    Json out = default_audit_settings();
    if (settings.is_object())
        for (const auto& [key, value] : settings.items()) out[key] = value;
    out["enabled"] = truthy(out["enabled"]);
    // Only "FDA", in whatever case, selects the refusing strategy; other text falls back to
    // trimming.
    out["strategy"] = upper_text(out["strategy"]) == "FDA" ? "FDA" : "CYCLIC";
    out["max_size_mb"] = clamp_real(safe_float(out["max_size_mb"], 10.0), 0.25, 4096.0);
    out["warning_percent"] = whole_via_real(out["warning_percent"], 80, 50, 95);
    // The event limit has a floor of 100 and no practical ceiling.
    out["max_events"] = whole_via_real(out["max_events"], 50000, 100, kNoMax);
    out["strict_fda_block"] = truthy(out["strict_fda_block"]);
    out["log_all_actions"] = truthy(out["log_all_actions"]);
    // Keys are stored in upper case because should_log_action() compares them exactly with an
    // upper-cased type. Anything but an array becomes an empty selection.
    Json actions = Json::array();
    if (out["actions"].is_array())
        for (const Json& entry : out["actions"]) actions.push_back(upper_text(entry));
    out["actions"] = std::move(actions);
    // Templates are forced to text so that record_tag_change() can read them as strings. An empty
    // template is kept, since the presence of the tag is what selects it.
    Json tags = Json::object();
    if (out["logged_tags"].is_object())
        for (const auto& [name, template_text] : out["logged_tags"].items()) tags[name] = to_text(template_text);
    out["logged_tags"] = std::move(tags);
    const std::string mode = upper_text(out["storage_mode"]);
    out["storage_mode"] = (mode == "CLOUD_ONLY" || mode == "BOTH") ? mode : std::string("LOCAL");
    return out;
}

// ---- engine ---------------------------------------------------------------------------------

AuditTrailEngine::AuditTrailEngine(Stage4Storage* storage, const Json& settings, QObject* parent)
    : QObject(parent),
      storage_(storage),
      settings_(normalize_audit_settings(settings)),
      session_id_(new_prefixed_id("SESSION", 10)) {}

// Dropping the cursor makes the next incremental check start from the beginning of the chain, and
// clearing warned_ lets the warning fire again under the new threshold. The totals survive because
// they describe the table, not the settings.
void AuditTrailEngine::configure(const Json& settings) {
    settings_ = normalize_audit_settings(settings);
    chain_cursor_.reset();
    full_ = false;
    warned_ = false;
    Q_EMIT changed();
}

bool AuditTrailEngine::enabled() const { return settings_["enabled"].get<bool>(); }
bool AuditTrailEngine::cloud_only() const { return settings_["storage_mode"] == "CLOUD_ONLY"; }
// storage_ is a QPointer and turns null when the storage object is destroyed, so this is tested on
// each use rather than once.
bool AuditTrailEngine::stores_locally() const { return storage_ && !cloud_only(); }

// Megabytes count as 1048576 bytes: 10.0 gives 10485760. The smallest accepted setting, 0.25,
// gives 262144, which equals MIN_MAX_BYTES.
std::int64_t AuditTrailEngine::max_bytes() const {
    const double mb = settings_["max_size_mb"].get<double>();
    return std::max<std::int64_t>(MIN_MAX_BYTES, static_cast<std::int64_t>(std::trunc(mb * 1048576.0)));
}

// Returns the highest id and writes the lowest through the pointer. Both aggregates are NULL in
// SQL on an empty table, so callers test the ids before using them as numbers.
Json AuditTrailEngine::id_span(Json* min_id) {
    // Two statements: SQLite answers a lone MIN or MAX of the key from the b-tree's end,
    // but scans the table for both in one.
    *min_id = storage_->db().scalar("SELECT MIN(id) FROM audit_events");
    return storage_->db().scalar("SELECT MAX(id) FROM audit_events");
}

// The reference points at the cached member, which later appends and refreshes change; take a copy
// to hold on to the figures.
const AuditTrailEngine::Totals& AuditTrailEngine::totals() {
    SqliteDb& db = storage_->db();
    // Held across all the reads so that the version, the id span and the sums belong together for
    // everyone who takes this mutex. It is recursive, so calls below may lock it again on the same
    // thread.
    std::lock_guard<std::recursive_mutex> lock(db.mutex());
    // SQLite changes this value when another connection commits, not for commits on this one.
    // Changes made here must therefore be added by hand or flagged through totals_.valid.
    const std::int64_t version = safe_int(db.scalar("PRAGMA data_version"), 0);
    Json lo;
    const Json hi = id_span(&lo);
    if (totals_.valid && totals_.data_version == version && totals_.min_id == lo && totals_.max_id == hi)
        return totals_;
    // With 100 rows ending at id 100 and a new highest id of 103, only the rows after 100 are
    // summed. The lowest id must be unmoved, since a trim would have removed rows already counted.
    // An empty table has no numeric id and goes to the full count.
    if (totals_.valid && totals_.min_id == lo && totals_.max_id.is_number() && hi.is_number() &&
        hi.get<std::int64_t>() > totals_.max_id.get<std::int64_t>()) {
        // Only newer rows (another writer's appends): add them instead of summing the table.
        const auto [rows, bytes] = storage_->audit_totals_after(totals_.max_id.get<std::int64_t>());
        totals_.count += rows;
        totals_.bytes += bytes;
        totals_.data_version = version;
        totals_.max_id = hi;
        return totals_;
    }
    // Full count, for totals that are invalid, a lowest id that moved, a highest id that fell, or
    // a foreign commit that left both ids as they were.
    totals_.count = storage_->audit_count();
    totals_.bytes = storage_->audit_size_bytes();
    totals_.data_version = version;
    totals_.min_id = lo;
    totals_.max_id = hi;
    totals_.valid = true;
    return totals_;
}

// Rounding can show 100 before the limit is reached: 261000 of 262144 bytes is 99.56 and gives
// 100. Decide fullness from the byte count, not from this figure.
int AuditTrailEngine::usage_percent(std::int64_t used) {
    const std::int64_t maximum = max_bytes();
    if (maximum <= 0) return 0;
    // Nearest whole number, a half to the even neighbour (the default rounding mode).
    const double percent = std::nearbyint(static_cast<double>(used) * 100.0 / static_cast<double>(maximum));
    return static_cast<int>(std::min(100.0, percent));
}

// Without verification integrity_ok stays true with zero events checked, so true alone does not
// mean the chain was walked. A failing check is reported in the result instead of thrown, while
// errors from reading the totals still reach the caller.
Json AuditTrailEngine::status(bool verify_integrity, bool incremental) {
    std::int64_t count = 0;
    std::int64_t used = 0;
    if (stores_locally()) {
        const Totals& t = totals();
        count = t.count;
        used = t.bytes;
    }
    const std::int64_t maximum = max_bytes();
    const int percent = usage_percent(used);
    bool integrity_ok = true;
    std::int64_t verified = 0;
    std::string integrity_message = "No verificada";
    if (storage_ && verify_integrity) {
        try {
            const AuditChainCheck check =
                incremental ? storage_->verify_audit_chain_from(chain_cursor_) : storage_->verify_audit_chain();
            integrity_ok = check.ok;
            verified = check.verified;
            integrity_message = check.message;
        } catch (const std::exception& e) {
            // After an exception the cursor may not be relied on, so the next incremental check
            // starts over.
            chain_cursor_.reset();
            integrity_ok = false;
            integrity_message = e.what();
        }
    }
    // The warning looks at the rounded byte percentage only, while full compares raw bytes and
    // also the event count. A trail of small events can thus be full at a low percentage.
    return Json{{"enabled", enabled()},
                {"strategy", settings_["strategy"]},
                {"count", count},
                {"used_bytes", used},
                {"max_bytes", maximum},
                {"usage_percent", percent},
                {"warning", percent >= settings_["warning_percent"].get<std::int64_t>()},
                {"full", used >= maximum || count >= settings_["max_events"].get<std::int64_t>()},
                {"integrity_ok", integrity_ok},
                {"integrity_checked", verified},
                {"integrity_message", integrity_message}};
}

// Blocks only when the trail is enabled, kept locally, FDA and strict; in other setups the action
// passes without reading the database.
bool AuditTrailEngine::can_execute_operator_action() {
    if (!enabled() || cloud_only() || settings_["strategy"] != "FDA" || !settings_["strict_fda_block"].get<bool>())
        return true;
    if (!storage_) return true;
    // Recomputed on each call, so the gate opens again once the stored events are back under both
    // limits.
    full_ = status()["full"].get<bool>();
    if (full_) {
        Q_EMIT limit_reached(QString::fromUtf8(MSG_GATE_FULL));
    } else {
        check_warning();
    }
    return !full_;
}

// The order matters: a disabled trail records nothing, security actions pass whatever the
// selection, and only then do the log-all switch and the chosen list count.
bool AuditTrailEngine::should_log_action(const std::string& action_type) {
    if (!enabled()) return false;
    const std::string type = to_upper(action_type);
    for (const char* key : SECURITY_AUDIT_ACTIONS)
        if (type == key) return true;
    if (settings_["log_all_actions"].get<bool>()) return true;
    for (const Json& entry : settings_["actions"])
        if (entry == type) return true;
    return false;
}

// Only the key is tested, so a tag with an empty template is still recorded, with a description
// built from its name and values.
bool AuditTrailEngine::should_log_tag(const std::string& tag) {
    return enabled() && settings_["logged_tags"].contains(tag);
}

// Warns once per crossing. With a threshold of 80, readings of 79, 80 and 81 emit a single signal
// at 80; a later 79 arms it again. A full trail gets no warning here, as limit_reached covers that
// case.
void AuditTrailEngine::check_warning() {
    if (!storage_ || !enabled() || cloud_only()) return;
    const Json st = status();
    const int percent = st["usage_percent"].get<int>();
    const std::int64_t threshold = settings_["warning_percent"].get<std::int64_t>();
    if (settings_["strategy"] == "FDA" && percent >= threshold && !st["full"].get<bool>() && !warned_) {
        warned_ = true;
        Q_EMIT capacity_warning(QString::fromUtf8(MSG_FDA_WARNING), percent);
    } else if (percent < threshold) {
        warned_ = false;
    }
}

// Must run before an event is built and stored, and its result decides whether recording goes on.
// Reaching a limit exactly already counts as full, so with 50000 allowed events the check acts
// once 50000 are stored.
bool AuditTrailEngine::maintain_limits() {
    if (!storage_ || !enabled() || cloud_only()) return true;
    const std::int64_t maximum = max_bytes();
    const std::int64_t max_events = settings_["max_events"].get<std::int64_t>();
    // A copy, so the comparisons below keep the figures from before any trimming.
    const Totals t = totals();
    if (t.bytes < maximum && t.count < max_events) {
        check_warning();
        return true;
    }
    if (settings_["strategy"] == "CYCLIC") {
        if (t.bytes >= maximum) {
            storage_->trim_audit_to_bytes(maximum, 0.9);
            // The trim runs on this connection and leaves data_version unchanged, so the totals
            // are flagged by hand.
            totals_.valid = false;
        }
        // Asks for fresh totals instead of using the copy, because the byte trim may already have
        // brought the count under its limit; a second trim would then remove events needlessly.
        if (totals().count >= max_events) {
            storage_->trim_audit(max_events);
            totals_.valid = false;
        }
        full_ = false;
        return true;
    }
    // FDA keeps what is stored and refuses the new event. The signal is emitted for each refused
    // event, not only the first.
    full_ = true;
    Q_EMIT limit_reached(QString::fromUtf8(MSG_FDA_FULL));
    return false;
}

// Fills the fields common to all events, with defaults for an empty source, category or user. The
// caller adds the object, screen, tag, values, success and details before persist().
Json AuditTrailEngine::new_event(const std::string& source, const std::string& category, const std::string& user,
                                 const std::string& action_type, const std::string& description) {
    // One clock reading feeds both stamps, so the epoch and the ISO text describe the same
    // instant.
    const auto at = clock().now();
    return Json{{"event_uuid", QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString()},
                {"session_id", session_id_},
                {"source", source.empty() ? std::string("RUNTIME") : source},
                {"category", category.empty() ? std::string("OPERATOR") : category},
                {"ts_epoch", epoch_seconds(at)},
                {"ts_iso", iso_utc(at)},
                {"user_name", user.empty() ? std::string("OPERADOR") : user},
                {"action_type", action_type},
                {"description", Stage4Storage::cut_text(description, DESCRIPTION_CHARS)}};
}

// Stores first and announces afterwards, so a database error leaves no signal for an event that
// was not saved. With no local storage the event is only emitted, and the call still returns true.
bool AuditTrailEngine::persist(Json event) {
    if (stores_locally()) {
        try {
            // The event is replaced by the record the storage returns, so listeners receive the
            // stored form and the id can be read below.
            event = storage_->record_audit_event(event);
        } catch (...) {
            // After a failure it is uncertain whether the table changed, so the next totals()
            // counts afresh.
            totals_.valid = false;
            throw;
        }
        // Counted here only when no other writer committed since the totals were taken;
        // otherwise the next totals() adds every newer row, this one included.
        if (totals_.valid && event.contains("id") &&
            safe_int(storage_->db().scalar("PRAGMA data_version"), 0) == totals_.data_version) {
            const std::int64_t id = safe_int(event["id"], 0);
            totals_.count += 1;
            totals_.bytes += storage_->audit_row_size_bytes(id);
            // The first row of an empty table is both the lowest and the highest id. Leaving the
            // lowest null would make the next totals() see a moved span and recount.
            if (totals_.min_id.is_null()) totals_.min_id = id;
            totals_.max_id = id;
        }
    }
    Q_EMIT event_added(event);
    Q_EMIT changed();
    // Runs after the totals include the new row, so the event that crosses the threshold triggers
    // the warning itself.
    check_warning();
    return true;
}

// False means the action is not selected or a full FDA trail refused it; a database failure is
// logged and rethrown instead. Details that are not an object are stored as an empty one.
bool AuditTrailEngine::record_action(const AuditAction& action) {
    const std::string type = to_upper(action.action_type);
    if (!should_log_action(type)) return false;
    try {
        if (!maintain_limits()) return false;
        Json event = new_event(action.source, action.category, action.user_name, type, action.description);
        event["object_name"] = action.object_name;
        event["screen"] = action.screen;
        event["tag"] = action.tag;
        event["old_value"] = action.old_value;
        event["new_value"] = action.new_value;
        event["success"] = action.success;
        event["details"] = action.details.is_object() ? action.details : Json::object();
        return persist(std::move(event));
    } catch (const std::exception& e) {
        log_lost(e, action.user_name, type, action.description, action.object_name, action.screen, action.tag,
                 action.success);
        throw;
    }
}

// Selection depends on the tag alone, so the action type is not checked against the chosen
// actions.
bool AuditTrailEngine::record_tag_change(const AuditTagChange& change) {
    if (!should_log_tag(change.tag)) return false;
    const std::string old_text = to_text(change.old_value);
    const std::string new_text = to_text(change.new_value);
    // {0} stands for the old value and {1} for the new: "Level {0} to {1}" with 20 and 25 becomes
    // "Level 20 to 25". An empty template on a tag named T1 gives "T1: 20 -> 25".
    const std::string pattern = settings_["logged_tags"][change.tag].get<std::string>();
    const std::string description = pattern.empty()
                                        ? change.tag + ": " + old_text + " -> " + new_text
                                        : replace_all(replace_all(pattern, "{0}", old_text), "{1}", new_text);
    const std::string type = change.action_type.empty() ? std::string("TAG_CHANGE") : to_upper(change.action_type);
    try {
        if (!maintain_limits()) return false;
        Json event = new_event(change.source, "TAG", change.user_name, type, description);
        event["object_name"] = change.object_name;
        event["screen"] = change.screen;
        event["tag"] = change.tag;
        event["old_value"] = change.old_value;
        event["new_value"] = change.new_value;
        event["success"] = change.success;
        event["details"] = Json::object();
        return persist(std::move(event));
    } catch (const std::exception& e) {
        // The tag name is passed in place of the description, because the description contains the
        // old and new values, which must stay out of the log.
        log_lost(e, change.user_name, type, change.tag, change.object_name, change.screen, change.tag, change.success);
        throw;
    }
}

// Needs only an enabled trail: messages bypass the action selection, but they still obey the
// limits and can be refused by a full FDA trail.
bool AuditTrailEngine::record_message(const std::string& message, const std::string& user_name,
                                      const std::string& category, const Json& details) {
    if (!enabled()) return false;
    const std::string user = user_name.empty() ? std::string("SYSTEM") : user_name;
    try {
        if (!maintain_limits()) return false;
        Json event = new_event("RUNTIME", category.empty() ? std::string("SYSTEM") : category, user, "LOG_ONCE",
                               message);
        event["object_name"] = "";
        event["screen"] = "";
        event["tag"] = "";
        event["old_value"] = nullptr;
        event["new_value"] = nullptr;
        event["success"] = true;
        event["details"] = details.is_object() ? details : Json::object();
        return persist(std::move(event));
    } catch (const std::exception& e) {
        log_lost(e, user, "LOG_ONCE", message, "", "", "", true);
        throw;
    }
}

// ---- queries and exports ----------------------------------------------------------------------

AuditHistoryQuery AuditTrailEngine::history_query(int limit, const Json& filters) {
    // Missing text filters become empty strings, and filters that are not an object leave the
    // remaining fields at their defaults.
    AuditHistoryQuery q;
    q.limit = limit;
    q.text = text_of(filters, "text");
    q.user_name = text_of(filters, "user_name");
    q.action_type = text_of(filters, "action_type");
    q.tag = text_of(filters, "tag");
    q.source = text_of(filters, "source");
    q.category = text_of(filters, "category");
    if (filters.is_object()) {
        // Set only when given, so that asking for failures with false differs from not filtering
        // by result.
        if (const auto it = filters.find("success"); it != filters.end() && !it->is_null()) q.success = truthy(*it);
        double value = 0.0;
        // A bound that does not read as a number is ignored rather than treated as zero. The
        // shared variable is copied only after a successful read, so a start value cannot leak
        // into the end.
        if (const auto it = filters.find("start_epoch"); it != filters.end() && reads_as_real(*it, &value))
            q.start_epoch = value;
        if (const auto it = filters.find("end_epoch"); it != filters.end() && reads_as_real(*it, &value))
            q.end_epoch = value;
    }
    return q;
}

std::vector<Json> AuditTrailEngine::query(int limit, const Json& filters) {
    if (!stores_locally()) return {};
    return storage_->query_audit_history(history_query(limit, filters));
}

// In cloud mode there is nothing local to walk, so the result is a pass with zero events. The
// cursor of the incremental check is neither used nor moved.
AuditChainCheck AuditTrailEngine::verify_integrity() {
    if (!stores_locally()) return {true, 0, "Sin histórico local (modo nube)"};
    return storage_->verify_audit_chain();
}

std::vector<Json> AuditTrailEngine::audit_csv_rows(int limit, const Json& filters) {
    if (!storage_) return {};
    std::vector<Json> stored = storage_->query_audit_history(history_query(limit, filters));
    std::vector<Json> rows;
    rows.reserve(stored.size());
    // The query returns the newest events first; walking it backwards puts the rows in the order
    // things happened, so 3, 2, 1 is exported as 1, 2, 3.
    for (auto it = stored.rbegin(); it != stored.rend(); ++it) {
        const Json& e = *it;
        const std::string ts = text_of(e, "ts_iso");
        Json row = Json::object();
        row["Timestamp"] = ts;
        // The first ten characters are the date, "2024-05-01"; an empty stamp gives an empty cell.
        row["Date"] = ts.substr(0, 10);
        row["Time"] = time_of_day(ts);
        row["User"] = text_of(e, "user_name");
        row["Action"] = text_of(e, "action_type");
        row["Description"] = text_of(e, "description");
        row["Object"] = text_of(e, "object_name");
        row["Screen"] = text_of(e, "screen");
        row["Tag"] = text_of(e, "tag");
        row["OldValue"] = text_of(e, "old_value");
        row["NewValue"] = text_of(e, "new_value");
        // An event without a success field counts as failed.
        row["Result"] = truthy(e.value("success", Json(0))) ? "OK" : "ERROR";
        row["EventUUID"] = text_of(e, "event_uuid");
        row["SessionID"] = text_of(e, "session_id");
        row["Source"] = text_of(e, "source");
        row["Category"] = text_of(e, "category");
        row["Hash"] = text_of(e, "event_hash");
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string AuditTrailEngine::export_csv(const std::string& path, int limit, const Json& filters) {
    return write_csv_file(path, audit_csv_rows(limit, filters), ";", true);
}

std::string AuditTrailEngine::export_xlsx(const std::string& path, int limit, const Json& filters) {
    return write_pretty_xlsx(path, audit_csv_rows(limit, filters), "Audit Trail");
}

// Only "XLSX", in whatever case, writes a workbook; other format names, including unknown ones,
// produce CSV.
std::string AuditTrailEngine::export_file(const std::string& path, const std::string& format, int limit,
                                          const Json& filters) {
    if (to_upper(format) == "XLSX") return export_xlsx(path, limit, filters);
    return export_csv(path, limit, filters);
}

}  // namespace orva
