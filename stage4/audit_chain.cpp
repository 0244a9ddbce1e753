// The audit event chain of the data-services database.
//
// Rows of `audit_events` in ascending `id` form a SHA-256 hash chain:
//
//   event_hash = hex(SHA-256(prev_hash + "|" + canonical JSON of the payload))
//   prev_hash  = event_hash of the highest-id row with a non-empty event_hash at insert
//                time ("" for the first)
//
// Payload, 16 keys: event_uuid, session_id, ts_iso, user_name, action_type, description,
// object_name, screen, tag (text, "" when missing or null); source ("RUNTIME" when empty),
// category ("OPERATOR" when empty); ts_epoch (real, 0.0 when unreadable); old_value,
// new_value (text form, "" when absent); success (truth; a stored 1/0); details (a map;
// anything else becomes {"value": it}). Canonical JSON: keys sorted by code point, "," and
// ":", raw UTF-8 with only '"', '\\' and controls escaped (\b \f \n \r \t, else \u00xx),
// reals shortest with ".0" and exponents from 1e-05 / 1e+16, NaN and infinities as the
// strings "nan", "inf", "-inf". Texts are made valid UTF-8 (U+FFFD) before hashing and
// storing, so both see the same bytes. Rows with an empty event_hash before the first
// chained row are older than the chain and are skipped.
//
// Anchor: stage4_meta key "audit_chain" holds {"last_id", "last_hash", "count",
// "trimmed_through"}: the newest chained row, the number of chained rows and the highest
// id a trim deleted. Every append and every trim rewrites it in its own transaction; a
// file without one gets it from its chain when opened. Verification checks the chain
// against it, so deleting the newest or oldest rows, or appending rows outside this code,
// shows as "Cadena interrumpida en evento {id}".
//
// Every append reads prev_hash and inserts in one BEGIN IMMEDIATE transaction, so writers
// on other connections to the same file cannot fork the chain. Trims take the oldest rows
// by id (the chain order), never by time stamp. Verification pages through the rows inside
// one read transaction (a consistent snapshot, memory flat).
#include "stage4/stage4_storage.h"

#include <QCryptographicHash>
#include <QUuid>

#include <algorithm>
#include <cmath>

#include "core/base/clock.h"
#include "core/base/coerce.h"
#include "core/base/number_text.h"
#include "core/base/strings.h"
#include "core/base/utf8.h"

namespace orva {

namespace {

constexpr const char* kAnchorKey = "audit_chain";
constexpr std::int64_t kVerifyPage = 2000;
constexpr std::int64_t kTrimStep = 250;

const char* const kTextKeys[] = {"event_uuid", "session_id", "ts_iso", "user_name", "action_type",
                                 "description", "object_name", "screen", "tag"};

Json valid_texts(const Json& value) {
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        return is_valid_utf8(s) ? value : Json(to_valid_utf8(s));
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& item : value) out.push_back(valid_texts(item));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) out[to_valid_utf8(it.key())] = valid_texts(*it);
        return out;
    }
    return value;
}

std::string text_of(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it == record.end() ? std::string() : to_text(*it);
}

std::string text_or(const Json& record, const char* key, const char* fallback) {
    std::string t = text_of(record, key);
    return t.empty() ? std::string(fallback) : t;
}

double epoch_of(const Json& record) {
    const auto it = record.find("ts_epoch");
    double d = 0.0;
    if (it == record.end() || !reads_as_real(*it, &d)) return 0.0;
    return d;
}

bool success_of(const Json& record) {
    const auto it = record.find("success");
    return it != record.end() && truthy(*it);
}

Json details_map(const Json& details) {
    if (details.is_object()) return details;
    return Json{{"value", details}};
}

// The 16-key payload from an event (details given) or a stored row (details decoded).
Json payload(const Json& record, const Json& details) {
    Json p = Json::object();
    for (const char* key : kTextKeys) p[key] = text_of(record, key);
    p["source"] = text_or(record, "source", "RUNTIME");
    p["category"] = text_or(record, "category", "OPERATOR");
    p["ts_epoch"] = epoch_of(record);
    p["old_value"] = text_of(record, "old_value");
    p["new_value"] = text_of(record, "new_value");
    p["success"] = success_of(record);
    p["details"] = details_map(details);
    return p;
}

std::string chain_hash(const std::string& prev_hash, const Json& payload_value) {
    const std::string text = prev_hash + "|" + canonical_json(payload_value, NonFinite::Text);
    return QCryptographicHash::hash(QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

std::string interrupted(std::int64_t id) { return "Cadena interrumpida en evento " + int_text(id); }
std::string invalid(std::int64_t id) { return "Hash inválido en evento " + int_text(id); }

struct Anchor {
    std::int64_t last_id = 0;
    std::string last_hash;
    std::int64_t count = 0;
    std::int64_t trimmed_through = 0;
};

std::optional<Anchor> read_anchor(SqliteDb& db) {
    const Json v = db.scalar("SELECT value FROM stage4_meta WHERE key = ?", {kAnchorKey});
    if (!v.is_string()) return std::nullopt;
    try {
        const Json a = parse_json(v.get<std::string>());
        Anchor out;
        out.last_id = a.value("last_id", std::int64_t{0});
        out.last_hash = a.value("last_hash", std::string());
        out.count = a.value("count", std::int64_t{0});
        out.trimmed_through = a.value("trimmed_through", std::int64_t{0});
        return out;
    } catch (const std::exception&) {
        return Anchor{-1, "", -1, 0};  // unreadable: verification reports it
    }
}

void write_anchor(SqliteDb& db, const Anchor& a) {
    const Json value{{"last_id", a.last_id}, {"last_hash", a.last_hash}, {"count", a.count},
                     {"trimmed_through", a.trimmed_through}};
    db.execute("INSERT OR REPLACE INTO stage4_meta(key, value) VALUES (?, ?)", {kAnchorKey, compact_json(value)});
}

std::int64_t whole_or(const Json& value, std::int64_t fallback) { return safe_int(value, fallback); }

}  // namespace

void Stage4Storage::ensure_audit_anchor() {
    if (read_anchor(db_)) return;
    SqliteDb::Transaction tx(db_);
    if (read_anchor(db_)) return;
    Anchor a;
    if (const auto last = db_.query_one(
            "SELECT id, event_hash FROM audit_events WHERE event_hash <> '' ORDER BY id DESC LIMIT 1")) {
        a.last_id = (*last)["id"].get<std::int64_t>();
        a.last_hash = (*last)["event_hash"].get<std::string>();
        a.count = db_.scalar("SELECT COUNT(*) FROM audit_events WHERE event_hash <> ''").get<std::int64_t>();
        const Json first = db_.scalar("SELECT MIN(id) FROM audit_events WHERE event_hash <> ''");
        a.trimmed_through = first.get<std::int64_t>() - 1;
    }
    write_anchor(db_, a);
    tx.commit();
}

Json Stage4Storage::record_audit_event(const Json& event) {
    Json e = valid_texts(event.is_object() ? event : Json::object());
    for (const char* key : {"event_uuid", "session_id"})
        if (!e.contains(key) || e[key].is_null()) e[key] = "";
    if (text_of(e, "source").empty()) e["source"] = "RUNTIME";
    if (text_of(e, "category").empty()) e["category"] = "OPERATOR";
    if (!e.contains("details")) e["details"] = Json::object();
    // The row and the hash must agree: a missing time or outcome is filled before hashing.
    double epoch = 0.0;
    if (!e.contains("ts_epoch") || !reads_as_real(e["ts_epoch"], &epoch)) e["ts_epoch"] = epoch_now();
    if (!e.contains("success")) e["success"] = true;
    if (text_of(e, "event_uuid").empty())
        e["event_uuid"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();

    SqliteDb::Transaction tx(db_);
    const Json prev = db_.scalar(
        "SELECT event_hash FROM audit_events WHERE event_hash <> '' ORDER BY id DESC LIMIT 1");
    const std::string prev_hash = prev.is_string() ? prev.get<std::string>() : std::string();
    const Json p = payload(e, e["details"]);
    const std::string event_hash = chain_hash(prev_hash, p);
    JsonWriteOptions details_form;
    details_form.indent = -1;
    details_form.non_finite = NonFinite::Text;
    db_.execute(
        "INSERT INTO audit_events(ts_epoch, ts_iso, user_name, action_type, description, object_name, screen, "
        "tag, old_value, new_value, success, details_json, event_uuid, session_id, source, category, prev_hash, "
        "event_hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {p["ts_epoch"], p["ts_iso"], p["user_name"], p["action_type"], p["description"], p["object_name"],
         p["screen"], p["tag"], p["old_value"], p["new_value"], p["success"].get<bool>() ? 1 : 0,
         write_json(p["details"], details_form), p["event_uuid"], p["session_id"], p["source"], p["category"],
         prev_hash, event_hash});
    const std::int64_t id = db_.last_insert_rowid();
    Anchor a = read_anchor(db_).value_or(Anchor{});
    a.last_id = id;
    a.last_hash = event_hash;
    a.count = std::max<std::int64_t>(0, a.count) + 1;
    write_anchor(db_, a);
    tx.commit();

    e["prev_hash"] = prev_hash;
    e["event_hash"] = event_hash;
    e["id"] = id;
    return e;
}

AuditChainCheck Stage4Storage::verify_audit_chain() { return walk_audit_chain(nullptr, nullptr); }

AuditChainCheck Stage4Storage::verify_audit_chain_from(std::optional<AuditChainCursor>& cursor) {
    AuditChainCursor end;
    AuditChainCheck check = walk_audit_chain(cursor ? &*cursor : nullptr, &end);
    if (check.ok)
        cursor = end;
    else
        cursor.reset();
    return check;
}

AuditChainCheck Stage4Storage::walk_audit_chain(const AuditChainCursor* from, AuditChainCursor* end_out) {
    std::lock_guard<std::recursive_mutex> lock(db_.mutex());
    // One read transaction: later appends by other connections stay out of the snapshot.
    db_.exec_script("BEGIN");
    struct End {
        SqliteDb& db;
        ~End() {
            try {
                db.exec_script("COMMIT");
            } catch (...) {
            }
        }
    } end{db_};

    const std::optional<Anchor> anchor = read_anchor(db_);
    AuditChainCheck result;
    bool chain_started = false;
    std::string last_hash;
    std::int64_t last_id = 0, first_id = 0;
    std::int64_t start = 0;
    if (from && from->last_id > 0) {
        // Resume after the cursor when its first row is still the chain's first and its
        // last row still carries the hash it was verified with.
        const Json first = db_.scalar("SELECT MIN(id) FROM audit_events WHERE event_hash <> ''");
        const auto rows = db_.query("SELECT * FROM audit_events WHERE id = ?", {from->last_id});
        bool same = first.is_number() && first.get<std::int64_t>() == from->first_id && rows.size() == 1;
        if (same) {
            const Json& row = rows.front();
            const std::string hash = row["event_hash"].is_string() ? row["event_hash"].get<std::string>() : "";
            const std::string prev = row["prev_hash"].is_string() ? row["prev_hash"].get<std::string>() : "";
            Json details = Json::object();
            try {
                details = parse_json(row["details_json"].is_string() ? row["details_json"].get<std::string>() : "");
            } catch (const std::exception&) {
                details = Json::object();
            }
            same = hash == from->last_hash && chain_hash(prev, payload(row, details)) == hash;
        }
        if (same) {
            start = from->last_id;
            chain_started = true;
            last_hash = from->last_hash;
            last_id = from->last_id;
            first_id = from->first_id;
            result.verified = from->verified;
        }
    }
    for (std::int64_t after = start;;) {
        const auto rows = db_.query("SELECT * FROM audit_events WHERE id > ? ORDER BY id LIMIT ?", {after, kVerifyPage});
        if (rows.empty()) break;
        for (const Json& row : rows) {
            const std::int64_t id = row["id"].get<std::int64_t>();
            after = id;
            const std::string hash = row["event_hash"].is_string() ? row["event_hash"].get<std::string>() : "";
            if (hash.empty()) {
                if (chain_started) return {false, result.verified, interrupted(id)};
                continue;  // older than the chain
            }
            const std::string prev = row["prev_hash"].is_string() ? row["prev_hash"].get<std::string>() : "";
            if (chain_started && prev != last_hash) return {false, result.verified, interrupted(id)};
            Json details = Json::object();
            try {
                details = parse_json(row["details_json"].is_string() ? row["details_json"].get<std::string>() : "");
            } catch (const std::exception&) {
                details = Json::object();
            }
            if (chain_hash(prev, payload(row, details)) != hash) return {false, result.verified, invalid(id)};
            if (!chain_started) first_id = id;
            chain_started = true;
            last_hash = hash;
            last_id = id;
            ++result.verified;
        }
    }
    if (anchor) {
        // Rows past the newest one this code appended, or the newest ones removed.
        if (last_id > anchor->last_id && anchor->last_id >= 0) {
            const Json extra = db_.scalar("SELECT MIN(id) FROM audit_events WHERE id > ? AND event_hash <> ''",
                                          {anchor->last_id});
            return {false, result.verified, interrupted(extra.is_null() ? last_id : extra.get<std::int64_t>())};
        }
        if (last_id < anchor->last_id && anchor->last_id > anchor->trimmed_through)
            return {false, result.verified, interrupted(anchor->last_id)};
        if (last_id == anchor->last_id && last_id > 0 && last_hash != anchor->last_hash)
            return {false, result.verified, invalid(last_id)};
        if (result.verified != anchor->count)
            return {false, result.verified, interrupted(chain_started ? first_id : anchor->last_id)};
    }
    if (end_out) *end_out = AuditChainCursor{first_id, last_id, last_hash, result.verified};
    return result;
}

// The size estimate of one row: 160 plus the characters of its 16 text columns.
#define ORVA_AUDIT_ROW_SIZE                                                                              \
    "160 + IFNULL(length(ts_iso), 0) + IFNULL(length(user_name), 0) + "                                 \
    "IFNULL(length(action_type), 0) + IFNULL(length(description), 0) + IFNULL(length(object_name), 0) + " \
    "IFNULL(length(screen), 0) + IFNULL(length(tag), 0) + IFNULL(length(old_value), 0) + "               \
    "IFNULL(length(new_value), 0) + IFNULL(length(details_json), 0) + IFNULL(length(event_uuid), 0) + "  \
    "IFNULL(length(session_id), 0) + IFNULL(length(source), 0) + IFNULL(length(category), 0) + "         \
    "IFNULL(length(prev_hash), 0) + IFNULL(length(event_hash), 0)"

std::int64_t Stage4Storage::audit_size_bytes() {
    const Json v = db_.scalar("SELECT COALESCE(SUM(" ORVA_AUDIT_ROW_SIZE "), 0) FROM audit_events");
    return v.is_number() ? v.get<std::int64_t>() : 0;
}

std::pair<std::int64_t, std::int64_t> Stage4Storage::audit_totals_after(std::int64_t after_id) {
    const auto rows = db_.query(
        "SELECT COUNT(*) AS n, COALESCE(SUM(" ORVA_AUDIT_ROW_SIZE "), 0) AS bytes FROM audit_events WHERE id > ?",
        {after_id});
    if (rows.empty()) return {0, 0};
    const Json& row = rows.front();
    return {row["n"].is_number() ? row["n"].get<std::int64_t>() : 0,
            row["bytes"].is_number() ? row["bytes"].get<std::int64_t>() : 0};
}

std::int64_t Stage4Storage::audit_row_size_bytes(std::int64_t id) {
    const Json v = db_.scalar("SELECT " ORVA_AUDIT_ROW_SIZE " FROM audit_events WHERE id = ?", {id});
    return v.is_number() ? v.get<std::int64_t>() : 0;
}

#undef ORVA_AUDIT_ROW_SIZE

// Deletes the `count` oldest rows (by id) and moves the anchor; inside the caller's
// transaction. Returns the rows deleted.
std::int64_t Stage4Storage::delete_oldest_audit_rows(std::int64_t count) {
    if (count <= 0) return 0;
    const auto span = db_.query_one(
        "SELECT MAX(id) AS last, SUM(event_hash <> '') AS chained FROM "
        "(SELECT id, event_hash FROM audit_events ORDER BY id LIMIT ?)",
        {count});
    if (!span || (*span)["last"].is_null()) return 0;
    const std::int64_t last = (*span)["last"].get<std::int64_t>();
    const std::int64_t chained = (*span)["chained"].is_null() ? 0 : (*span)["chained"].get<std::int64_t>();
    const int deleted = db_.execute("DELETE FROM audit_events WHERE id <= ?", {last});
    Anchor a = read_anchor(db_).value_or(Anchor{});
    a.count = std::max<std::int64_t>(0, a.count - chained);
    a.trimmed_through = std::max(a.trimmed_through, last);
    write_anchor(db_, a);
    return deleted;
}

std::int64_t Stage4Storage::trim_audit(const Json& max_events) {
    const std::int64_t maximum = std::max<std::int64_t>(100, whole_or(max_events, 100));
    SqliteDb::Transaction tx(db_);
    const std::int64_t rows = audit_count();
    const std::int64_t excess = rows - maximum + std::max<std::int64_t>(1, maximum / 10);
    if (excess <= 0) return 0;
    delete_oldest_audit_rows(excess);
    tx.commit();
    return excess;
}

std::int64_t Stage4Storage::trim_audit_to_bytes(const Json& max_bytes, double ratio) {
    const std::int64_t maximum = std::max<std::int64_t>(65536, whole_or(max_bytes, 65536));
    const double held = std::isnan(ratio) ? 0.5 : std::clamp(ratio, 0.5, 0.99);
    const auto target = static_cast<std::int64_t>(std::floor(static_cast<double>(maximum) * held));
    std::int64_t deleted = 0;
    while (audit_size_bytes() > target) {
        SqliteDb::Transaction tx(db_);
        const std::int64_t step = delete_oldest_audit_rows(kTrimStep);
        tx.commit();
        if (step == 0) break;
        deleted += step;
    }
    return deleted;
}

}  // namespace orva
