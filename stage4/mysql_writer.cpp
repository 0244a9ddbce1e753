// Tables (InnoDB, utf8mb4), one layout per schema kind:
//   id BIGINT UNSIGNED AUTO_INCREMENT PRIMARY KEY, row_uid VARCHAR(64) NOT NULL (unique key
//   uq_orva_row_uid), project_name VARCHAR(160) NOT NULL, the kind's own columns, created_at
//   TIMESTAMP DEFAULT CURRENT_TIMESTAMP (index idx_orva_created), plus the kind's indexes.
// Inserts: "INSERT IGNORE INTO `t` (row_uid ... last own column) VALUES (?,..),(?,..)",
// one slice of at most batch_size rows per statement, further split so that a statement
// holds at most 65535 placeholders and stays well below the server's max_allowed_packet.
// Only the back-quoted table name and the whole-number retention enter statement texts.
#include "stage4/mysql_writer.h"

#include <QString>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/strings.h"
#include "stage4/connector_model.h"
#include "stage4/stage4_storage.h"

namespace orva {
namespace {

constexpr std::size_t kMaxPlaceholders = 65535;  // MySQL prepared statement limit
constexpr int kMaxIdentifierCodePoints = 64;     // MySQL identifier length
// Serves twice in flush_outbox: this many of the oldest batches join a replay group whatever their
// row counts, and at most this many are sent one by one when the group write fails.
constexpr int kReplayBatches = 10;

const char* const kTlsRequired = "TLS obligatorio: el servidor aceptó una sesión MySQL sin cifrado.";

// What one column takes from a transport row.
struct RowContext {
    // All four members are references into the caller's data, so a context is valid only while its
    // row is being turned into parameters. Getters must return values and keep no reference from
    // it.
    const Json& row;
    const Json& payload;
    const std::string& source;
    const std::string& project;
};
using Getter = Json (*)(const RowContext&);

// One entry drives three things: the CREATE TABLE text, the column list of the INSERT and the
// parameter order. Adding or moving an entry therefore changes all of them together. Where `type`
// is NOT NULL and `add_type` is filled, the added form is nullable, so rows already in an older
// table simply hold NULL.
struct Column {
    const char* name;
    const char* type;      // as created
    const char* add_type;  // as added to an older table ("" = never added)
    Getter get;
};

// A missing key and a non-object both yield a shared static null, so lookups can be chained
// without checks, for instance when a row has no payload. The result refers into `object` and must
// not outlive it.
const Json& member(const Json& object, const char* key) {
    static const Json null_value;
    if (!object.is_object()) return null_value;
    const auto it = object.find(key);
    return it == object.end() ? null_value : *it;
}

Json text_of(const Json& v) { return to_text(v); }

// The payload member as text, else the fallback value as text.
Json text_or(const Json& payload, const char* key, const Json& fallback) {
    // An empty text counts as absent: with {"Tag": ""} and an item_key of "P1" the result is "P1".
    const Json& v = member(payload, key);
    if (!v.is_null() && !to_text(v).empty()) return to_text(v);
    return to_text(fallback);
}

// Yields SQL NULL instead of an error for values that are not numbers. Booleans are turned away
// before the conversion, so true never becomes 1, and NaN or infinity is refused because a MySQL
// DOUBLE cannot hold it.
Json real_or_null(const Json& v) {
    double d = 0;
    if (v.is_boolean() || v.is_null() || !reads_as_real(v, &d) || !std::isfinite(d)) return nullptr;
    return d;
}

// A macro because Getter is a plain function pointer: only a lambda without captures converts to
// it, so the key must be a literal inside the lambda's body rather than a captured variable.
#define P(key) [](const RowContext& c) -> Json { return text_of(member(c.payload, key)); }

// The lists are function-local statics, so the returned reference stays valid for the whole run
// and callers may hold it. An unknown kind gets the generic layout.
const std::vector<Column>& columns_of(const std::string& kind) {
    // The payload's own Tag and NewValue win over the row's item_key and value, which serve as
    // fallbacks. value_real comes from the row alone, so it does not follow a NewValue that
    // differs from the row's value.
    static const std::vector<Column> tag_changes = {
        {"ts_iso", "VARCHAR(64) NOT NULL", "", [](const RowContext& c) -> Json { return text_of(member(c.row, "timestamp")); }},
        {"tag_name", "VARCHAR(255) NOT NULL", "VARCHAR(255) NULL", [](const RowContext& c) -> Json { return text_or(c.payload, "Tag", member(c.row, "item_key")); }},
        {"old_value", "LONGTEXT NULL", "LONGTEXT NULL", P("OldValue")},
        {"new_value", "LONGTEXT NULL", "LONGTEXT NULL", [](const RowContext& c) -> Json { return text_or(c.payload, "NewValue", member(c.row, "value")); }},
        {"value_real", "DOUBLE NULL", "", [](const RowContext& c) -> Json { return real_or_null(member(c.row, "value_real")); }},
        {"quality", "VARCHAR(32) NULL", "", [](const RowContext& c) -> Json { return text_of(member(c.row, "quality")); }},
        {"driver_name", "VARCHAR(96) NULL", "VARCHAR(96) NULL", P("Driver")},
        {"device_name", "VARCHAR(160) NULL", "VARCHAR(160) NULL", P("Device")},
        {"address_text", "VARCHAR(255) NULL", "VARCHAR(255) NULL", P("Address")},
        {"description", "VARCHAR(255) NULL", "VARCHAR(255) NULL", P("Description")},
    };
    // Unlike a change, a sample has no old and new value: value_text is read straight from the
    // row, while the tag name still prefers the payload.
    static const std::vector<Column> tag_samples = {
        {"ts_iso", "VARCHAR(64) NOT NULL", "", [](const RowContext& c) -> Json { return text_of(member(c.row, "timestamp")); }},
        {"tag_name", "VARCHAR(255) NOT NULL", "VARCHAR(255) NULL", [](const RowContext& c) -> Json { return text_or(c.payload, "Tag", member(c.row, "item_key")); }},
        {"value_text", "LONGTEXT NULL", "", [](const RowContext& c) -> Json { return text_of(member(c.row, "value")); }},
        {"value_real", "DOUBLE NULL", "", [](const RowContext& c) -> Json { return real_or_null(member(c.row, "value_real")); }},
        {"quality", "VARCHAR(32) NULL", "", [](const RowContext& c) -> Json { return text_of(member(c.row, "quality")); }},
        {"driver_name", "VARCHAR(96) NULL", "VARCHAR(96) NULL", P("Driver")},
        {"device_name", "VARCHAR(160) NULL", "VARCHAR(160) NULL", P("Device")},
        {"address_text", "VARCHAR(255) NULL", "VARCHAR(255) NULL", P("Address")},
        {"description", "VARCHAR(255) NULL", "VARCHAR(255) NULL", P("Description")},
    };
    // Value and quality prefer the payload and fall back to the row. occurrence_count is bound as
    // a whole number, with 0 as the fallback passed to safe_int, whereas most other columns are
    // bound as text.
    static const std::vector<Column> alarm_events = {
        {"ts_iso", "VARCHAR(64) NOT NULL", "", [](const RowContext& c) -> Json { return text_of(member(c.row, "timestamp")); }},
        {"alarm_id", "VARCHAR(96) NULL", "VARCHAR(96) NULL", P("alarm_id")},
        {"event_type", "VARCHAR(32) NOT NULL", "VARCHAR(32) NULL", P("event_type")},
        {"priority", "VARCHAR(32) NULL", "VARCHAR(32) NULL", P("priority")},
        {"alarm_name", "VARCHAR(255) NULL", "VARCHAR(255) NULL", P("name")},
        {"alarm_group", "VARCHAR(160) NULL", "VARCHAR(160) NULL", P("group")},
        {"area", "VARCHAR(160) NULL", "VARCHAR(160) NULL", P("area")},
        {"tag_name", "VARCHAR(255) NULL", "VARCHAR(255) NULL", P("tag")},
        {"value_text", "LONGTEXT NULL", "", [](const RowContext& c) -> Json { return text_or(c.payload, "value", member(c.row, "value")); }},
        {"value_real", "DOUBLE NULL", "", [](const RowContext& c) -> Json { return real_or_null(member(c.row, "value_real")); }},
        {"quality", "VARCHAR(32) NULL", "", [](const RowContext& c) -> Json { return text_or(c.payload, "quality", member(c.row, "quality")); }},
        {"message", "VARCHAR(255) NULL", "VARCHAR(255) NULL", P("message")},
        {"info", "LONGTEXT NULL", "LONGTEXT NULL", P("info")},
        {"user_name", "VARCHAR(160) NULL", "VARCHAR(160) NULL", P("user_name")},
        {"occurrence_count", "BIGINT NULL", "BIGINT NULL", [](const RowContext& c) -> Json { return safe_int(member(c.payload, "occurrence_count"), 0); }},
        {"state_name", "VARCHAR(64) NULL", "VARCHAR(64) NULL", P("state")},
    };
    static const std::vector<Column> audit_events = {
        {"ts_iso", "VARCHAR(64) NOT NULL", "", [](const RowContext& c) -> Json { return text_of(member(c.row, "timestamp")); }},
        {"event_uuid", "VARCHAR(64) NULL", "VARCHAR(64) NULL", P("EventUUID")},
        {"session_id", "VARCHAR(64) NULL", "VARCHAR(64) NULL", P("SessionID")},
        {"user_name", "VARCHAR(160) NULL", "VARCHAR(160) NULL", P("User")},
        {"action_type", "VARCHAR(96) NULL", "VARCHAR(96) NULL", P("Action")},
        {"category", "VARCHAR(64) NULL", "VARCHAR(64) NULL", P("Category")},
        {"description", "VARCHAR(255) NULL", "VARCHAR(255) NULL", P("Description")},
        {"object_name", "VARCHAR(255) NULL", "VARCHAR(255) NULL", P("Object")},
        {"screen", "VARCHAR(255) NULL", "VARCHAR(255) NULL", P("Screen")},
        {"tag_name", "VARCHAR(255) NULL", "VARCHAR(255) NULL", P("Tag")},
        {"old_value", "LONGTEXT NULL", "LONGTEXT NULL", P("OldValue")},
        {"new_value", "LONGTEXT NULL", "LONGTEXT NULL", P("NewValue")},
        {"result_text", "VARCHAR(32) NULL", "VARCHAR(32) NULL", P("Result")},
        {"source_name", "VARCHAR(64) NULL", "VARCHAR(64) NULL", P("Source")},
        {"details_json", "LONGTEXT NULL", "LONGTEXT NULL", [](const RowContext& c) -> Json {
             // An absent or null Details is stored as an empty JSON object, so that details_json
             // still holds JSON that a reader can parse.
             const Json& d = member(c.payload, "Details");
             return spaced_json(d.is_null() ? Json::object() : d, true);
         }},
    };
    // Keeps the whole payload in payload_json and copies some of its members into columns of their
    // own, so they can be queried without parsing JSON. Every add_type is empty here, which means
    // an older table of this layout is never altered.
    static const std::vector<Column> generic = {
        {"source_name", "VARCHAR(64) NOT NULL", "", [](const RowContext& c) -> Json { return c.source; }},
        {"item_key", "VARCHAR(255) NOT NULL", "", [](const RowContext& c) -> Json { return text_of(member(c.row, "item_key")); }},
        {"ts_iso", "VARCHAR(64) NOT NULL", "", [](const RowContext& c) -> Json { return text_of(member(c.row, "timestamp")); }},
        {"value_text", "LONGTEXT NULL", "", [](const RowContext& c) -> Json { return text_of(member(c.row, "value")); }},
        {"value_real", "DOUBLE NULL", "", [](const RowContext& c) -> Json { return real_or_null(member(c.row, "value_real")); }},
        {"quality", "VARCHAR(32) NULL", "", [](const RowContext& c) -> Json { return text_of(member(c.row, "quality")); }},
        {"payload_json", "LONGTEXT NULL", "", [](const RowContext& c) -> Json { return spaced_json(c.payload, true); }},
        {"event_uuid", "VARCHAR(64) NULL", "", P("EventUUID")},
        {"session_id", "VARCHAR(64) NULL", "", P("SessionID")},
        {"user_name", "VARCHAR(160) NULL", "", P("User")},
        {"action_type", "VARCHAR(96) NULL", "", P("Action")},
        {"description", "VARCHAR(255) NULL", "", P("Description")},
        {"object_name", "VARCHAR(255) NULL", "", P("Object")},
        {"screen", "VARCHAR(255) NULL", "", P("Screen")},
        {"tag_name", "VARCHAR(255) NULL", "", P("Tag")},
        {"old_value", "LONGTEXT NULL", "", P("OldValue")},
        {"new_value", "LONGTEXT NULL", "", P("NewValue")},
        {"result_text", "VARCHAR(32) NULL", "", P("Result")},
    };
    if (kind == "TAG_CHANGES") return tag_changes;
    if (kind == "TAG_SAMPLES") return tag_samples;
    if (kind == "ALARM_EVENTS") return alarm_events;
    if (kind == "AUDIT_EVENTS") return audit_events;
    return generic;
}

#undef P

// These pairs go into CREATE TABLE only; a table that already exists does not receive them. In the
// two-column indexes ts_iso comes second, so a lookup by one tag, alarm or user finds its rows
// already ordered by that text. Key width matters when adding one: utf8mb4 counts four bytes per
// character, so `tag_name`, `ts_iso` takes 4 × (255 + 64) = 1276 bytes plus length bytes.
std::vector<std::pair<const char*, const char*>> indexes_of(const std::string& kind) {
    if (kind == "TAG_CHANGES" || kind == "TAG_SAMPLES") return {{"idx_orva_tag_time", "`tag_name`, `ts_iso`"}};
    if (kind == "ALARM_EVENTS")
        return {{"idx_orva_alarm_time", "`alarm_id`, `ts_iso`"}, {"idx_orva_priority_time", "`priority`, `ts_iso`"}};
    if (kind == "AUDIT_EVENTS")
        return {{"idx_orva_event_uuid", "`event_uuid`"}, {"idx_orva_user_time", "`user_name`, `ts_iso`"}};
    return {{"idx_orva_item_time", "`item_key`, `ts_iso`"}, {"idx_orva_event_uuid", "`event_uuid`"}};
}

// The unique key on row_uid is what lets INSERT IGNORE skip a row that was already stored, so
// repeated delivery depends on it. The auto-increment id gives the order that the retention delete
// relies on.
std::string create_sql(const std::string& kind, const std::string& table) {
    std::string sql = "CREATE TABLE IF NOT EXISTS `" + table +
                      "` (`id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY, "
                      "`row_uid` VARCHAR(64) NOT NULL, `project_name` VARCHAR(160) NOT NULL";
    for (const Column& c : columns_of(kind)) sql += std::string(", `") + c.name + "` " + c.type;
    sql += ", `created_at` TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP"
           ", UNIQUE KEY `uq_orva_row_uid` (`row_uid`), KEY `idx_orva_created` (`created_at`)";
    for (const auto& [name, cols] : indexes_of(kind)) sql += std::string(", KEY `") + name + "` (" + cols + ")";
    sql += ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";
    return sql;
}

// The column order must match the order in which write_rows_raw pushes parameters: row_uid,
// project_name, then columns_of(kind). id and created_at are left out so that the server fills
// them. IGNORE skips duplicate keys, and it also turns some data errors, such as text too long for
// its column, into warnings.
std::string insert_head(const std::string& kind, const std::string& table) {
    std::string sql = "INSERT IGNORE INTO `" + table + "` (`row_uid`, `project_name`";
    for (const Column& c : columns_of(kind)) sql += std::string(", `") + c.name + "`";
    sql += ") VALUES ";
    return sql;
}

std::string placeholders(std::size_t columns) {
    std::string group = "(";
    for (std::size_t i = 0; i < columns; ++i) group += i ? ",?" : "?";
    group += ")";
    return group;
}

// An estimate of the bytes one row adds to a packet: 16 per parameter for overhead, plus the
// text's length or 8 for a number or null. For example {"abc", null} counts (16 + 3) + (16 + 8) =
// 43. It needs to be generous rather than exact, since the budget it is compared with leaves a
// margin.
std::size_t param_bytes(const std::vector<Json>& params) {
    std::size_t n = 0;
    for (const Json& p : params) n += 16 + (p.is_string() ? p.get_ref<const std::string&>().size() : 8);
    return n;
}

// Both the code and the wording must match. Another failure with the same code, such as a rejected
// certificate, has to reach the caller as an error instead of leading to a plain session.
bool tls_unsupported_by_server(const MySqlError& e) {
    return e.code() == 2026 && std::string(e.what()).find("server does not support") != std::string::npos;
}

}  // namespace

// A table_layout of GENERIC overrides the source, so even TAG_CHANGES rows can go to a generic
// table. Otherwise the four named sources select their own layout and any other source is generic.
std::string MySqlWriter::schema_kind(const Json& connector) {
    if (to_text(member(connector, "table_layout")) == "GENERIC") return "GENERIC";
    const std::string source = to_text(member(connector, "source"));
    if (source == "TAG_CHANGES" || source == "TAG_SAMPLES" || source == "ALARM_EVENTS" ||
        source == "AUDIT_EVENTS")
        return source;
    return "GENERIC";
}

// Limits the name to what MySQL accepts: code points above U+FFFF are dropped, then the first 64
// remaining ones are kept. Counting code points rather than bytes means no character is cut in
// half. If nothing remains, a fixed default name is used.
std::string MySqlWriter::table_name(const Json& connector) {
    const std::string safe = _safe_identifier(member(connector, "table"));
    std::u32string kept;
    for (const char32_t cp : qs(safe).toStdU32String()) {
        if (cp > 0xFFFF) continue;
        kept += cp;
        if (kept.size() >= static_cast<std::size_t>(kMaxIdentifierCodePoints)) break;
    }
    return kept.empty() ? std::string("orva_hmi_data") : u8(QString::fromStdU32String(kept));
}

// The result carries the password in clear text, so it must not be logged. A defined environment
// variable replaces the stored password even when it is empty; an undefined one leaves the stored
// password in force.
Json MySqlWriter::connection_settings(const Json& connector) {
    const Json c = normalize_connector(connector);
    std::string password = c["password"].get<std::string>();
    const std::string env = c["password_env"].get<std::string>();
    if (!env.empty())
        if (const char* value = std::getenv(env.c_str())) password = value;  // defined, even empty
    Json s = Json::object();
    s["host"] = c["host"];
    s["port"] = c["port"];
    s["database"] = c["database"];
    s["user"] = c["username"];
    s["password"] = password;
    s["timeout"] = c["timeout_seconds"];
    s["read_timeout"] = c["read_timeout_seconds"];
    s["write_timeout"] = c["write_timeout_seconds"];
    // Autocommit stays off because write_rows_raw relies on one transaction around its deletes,
    // inserts and retention steps; with it on, rollback would undo nothing.
    s["autocommit"] = false;
    s["charset"] = c["charset"];
    s["use_unicode"] = true;
    s["tls_versions"] = c["tls_versions"];
    s["ssl_ca"] = c["ssl_ca"];
    s["ssl_cert"] = c["ssl_cert"];
    s["ssl_key"] = c["ssl_key"];
    s["ssl_verify_cert"] = c["ssl_verify_cert"];
    s["ssl_verify_identity"] = c["ssl_verify_identity"];
    return s;
}

MySqlWriter::MySqlWriter(std::string project_name, Stage4Storage* storage)
    : project_(std::move(project_name)), storage_(storage) {}

MySqlWriter::~MySqlWriter() { close_all(); }

// Destroys the kept connection, so a reference obtained earlier from connection() for this id is
// dangling afterwards. Erasing an id that has no entry does nothing.
void MySqlWriter::close_connection(const std::string& connector_id) { kept_.erase(connector_id); }

void MySqlWriter::close_all() { kept_.clear(); }

// An empty result means "not known to be encrypted": it covers a plain session, an unexpected
// reply and a failed query alike. connection() therefore refuses all three when require_tls is
// set. The second column of the reply holds the cipher's name.
std::string MySqlWriter::tls_cipher(CompatibilityConnection& connection) {
    try {
        const auto rows = connection->query("SHOW STATUS LIKE 'Ssl_cipher'");
        if (rows.empty() || rows[0].size() < 2 || !rows[0][1]) return "";
        return *rows[0][1];
    } catch (const std::exception&) {
        return "";
    }
}

// Tries the kept connection first, opens a new one if there is none or its ping fails, and stores
// the result in kept_, which owns it. The returned reference lasts until that entry is erased or
// replaced. Failures leave as a plain Error with redacted text, so callers cannot tell a
// MySqlError apart by type.
CompatibilityConnection& MySqlWriter::connection(const Json& raw) {
    const Json c = normalize_connector(raw);
    const std::string id = c["connector_id"].get<std::string>();
    const bool reuse = c["reuse_connection"].get<bool>();
    try {
        if (reuse) {
            const auto it = kept_.find(id);
            if (it != kept_.end()) {
                // Turns retries into ping attempts, held between 1 and 3: a retry_count of 0 gives
                // 1 attempt and 5 gives 3. With the delay capped at 5 seconds, the pauses between
                // three attempts add up to at most 10 seconds.
                const int attempts = static_cast<int>(std::max<std::int64_t>(
                    1, std::min<std::int64_t>(3, c["retry_count"].get<std::int64_t>() + 1)));
                const double delay = std::min<double>(5.0, static_cast<double>(c["retry_base_seconds"].get<std::int64_t>()));
                try {
                    it->second->ping(true, attempts, delay);
                    return *it->second;
                } catch (const std::exception&) {
                    // The broken connection is dropped and control falls through to a fresh
                    // connect, so a stale session costs a reconnect and not a failed write.
                    kept_.erase(it);
                }
            }
        }
        const Json settings = connection_settings(c);
        const bool require_tls = c["require_tls"].get<bool>();
        std::unique_ptr<CompatibilityConnection> conn;
        try {
            conn = mysql_connect(settings);
        } catch (const MySqlError& e) {
            // A server without TLS: a plain session, which require_tls refuses.
            if (!tls_unsupported_by_server(e)) throw;
            if (require_tls) throw Error(kTlsRequired);
            MySqlConnectOptions plain = map_connect_kwargs(settings);
            plain.tls.reset();
            conn = std::make_unique<CompatibilityConnection>(std::make_unique<MySqlConnection>(plain));
        }
        conn->ping(true, 1, 0);
        // Asks the live session itself, because a connect that succeeded with TLS settings does
        // not by itself prove that this session is encrypted. It comes before the connection is
        // stored, so a refused one is destroyed on the throw.
        if (require_tls && tls_cipher(*conn).empty()) throw Error(kTlsRequired);
        // Taken before the move: the unique_ptr changes hands, but the object it points to stays
        // where it is, so the reference remains valid.
        CompatibilityConnection& ref = *conn;
        if (reuse) kept_[id] = std::move(conn);
        else kept_["\x01" + id] = std::move(conn);  // held for the one write only
        return ref;
    } catch (const std::exception& e) {
        throw Error(redact_connector_text(e.what(), c));
    }
}

// Must run before the write transaction starts, since MySQL commits implicitly on CREATE and ALTER
// TABLE. A failing CREATE reaches the caller, while failures in the column upgrade are swallowed.
void MySqlWriter::ensure_table(CompatibilityConnection& connection, const Json& connector,
                               const std::string& table) {
    if (!truthy(member(connector, "auto_create_table"))) return;
    const std::string kind = schema_kind(connector);
    connection->execute(create_sql(kind, table));
    // No generic column can be added later, so the SHOW COLUMNS query would be wasted.
    if (kind == "GENERIC") return;
    try {
        std::set<std::string> present;
        for (const auto& row : connection->query("SHOW COLUMNS FROM `" + table + "`"))
            if (!row.empty() && row[0]) present.insert(*row[0]);
        for (const Column& col : columns_of(kind)) {
            if (!*col.add_type || present.count(col.name)) continue;
            connection->execute("ALTER TABLE `" + table + "` ADD COLUMN `" + col.name + "` " + col.add_type);
        }
    } catch (const std::exception&) {
        // Adding columns is best effort; the insert reports what is still missing.
    }
}

// Normalizes the settings once and makes sure that errors from every stage of the write pass
// through the redaction.
std::int64_t MySqlWriter::write_rows(const Json& raw, const Json& rows) {
    const Json c = normalize_connector(raw);
    try {
        return write_rows_raw(c, rows);
    } catch (const std::exception& e) {
        throw Error(redact_connector_text(e.what(), c));
    }
}

// Does the whole write in one transaction: the optional clearing or limit check, the insert
// slices, retention, the before_commit hook, then the commit. Any exception rolls everything back.
// It returns the number of rows given, which includes those that INSERT IGNORE skipped as
// duplicates. Empty input returns 0 without contacting the server.
std::int64_t MySqlWriter::write_rows_raw(const Json& c, const Json& rows) {
    last_slices_.clear();
    if (!rows.is_array() || rows.empty()) return 0;
    const std::string id = c["connector_id"].get<std::string>();
    const bool reuse = c["reuse_connection"].get<bool>();
    // Drops a connection that is not reused on every way out, including exceptions. The \x01
    // prefix keeps its key apart from a reused entry of the same id. It is declared before the
    // connection is fetched and outlives the try block, so the rollback still has a live
    // connection. With reuse the key is empty and nothing is erased.
    struct Release {
        MySqlWriter* w;
        std::string key;
        ~Release() {
            if (!key.empty()) w->kept_.erase(key);
        }
    } release{this, reuse ? std::string() : "\x01" + id};
    CompatibilityConnection& conn = connection(c);
    const std::string table = table_name(c);
    ensure_table(conn, c, table);

    const std::string kind = schema_kind(c);
    const std::string source = c["source"].get<std::string>();
    const auto& cols = columns_of(kind);
    const std::int64_t n = static_cast<std::int64_t>(rows.size());
    const std::int64_t retention = c["retention_rows"].get<std::int64_t>();
    const std::string strategy = c["retention_strategy"].get<std::string>();
    const bool snapshot = c["write_mode"] == "SNAPSHOT_REPLACE";
    try {
        if (snapshot) {
            // DELETE rather than TRUNCATE, which would commit implicitly in MySQL: if a later step
            // fails, the rollback brings the previous contents back.
            conn->execute("DELETE FROM `" + table + "`");
        } else if (retention > 0 && strategy == "STOP") {
            // Checked before inserting, with every incoming row counted as new, duplicates
            // included. With 950 rows stored and a limit of 1000, 50 more pass (1000) and 100 more
            // are refused (1050).
            const auto count = conn->query("SELECT COUNT(*) FROM `" + table + "`");
            const std::int64_t have = count.empty() || !count[0][0] ? 0 : std::stoll(*count[0][0]);
            if (have + n > retention)
                throw Error("La tabla MySQL '" + table + "' alcanzaría " + std::to_string(have + n) +
                            " filas y el límite es " + std::to_string(retention) +
                            ". Política configurada: detener.");
        }

        // Parameters of every row, then slices.
        std::vector<std::vector<Json>> params;
        params.reserve(rows.size());
        for (const Json& row : rows) {
            const Json& payload = member(row, "payload");
            const RowContext ctx{row, payload, source, project_};
            std::vector<Json> p;
            p.reserve(cols.size() + 2);
            std::string uid = to_text(member(row, "row_uid"));
            // A row without a row_uid gets a random one, 36 characters long, which fits the 64 of
            // the column. Only a row that brings its own row_uid can be recognised as a duplicate
            // when it is sent again.
            if (uid.empty()) uid = u8(QUuid::createUuid().toString(QUuid::WithoutBraces));
            p.emplace_back(std::move(uid));
            p.emplace_back(project_);
            for (const Column& col : cols) p.push_back(col.get(ctx));
            params.push_back(std::move(p));
        }
        const std::size_t width = cols.size() + 2;
        const std::size_t batch = static_cast<std::size_t>(c["batch_size"].get<std::int64_t>());
        // Rows that fit under the placeholder limit, rounded down. Tag changes have 10 own columns
        // plus 2, so 65535 / 12 = 5461 rows; the generic layout has 18 plus 2, so 3276.
        const std::size_t by_placeholders = kMaxPlaceholders / width;
        // Uses about 80% of the packet limit, leaving room for what the estimate misses. With 16
        // MiB, 16777216 / 10 * 8 gives 13421768 bytes.
        const std::size_t packet_budget = conn->max_allowed_packet() / 10 * 8;
        const std::string head = insert_head(kind, table);
        const std::string group = placeholders(width);
        for (std::size_t start = 0; start < params.size();) {
            const std::size_t slice_end = std::min(params.size(), start + batch);
            std::size_t end = start;
            std::size_t bytes = head.size();
            while (end < slice_end && end - start < by_placeholders) {
                const std::size_t b = param_bytes(params[end]) + group.size() + 1;
                // The budget is tested only from the second row on. A single row above it still
                // goes out alone, so each slice holds at least one row and the loop advances;
                // whether the server takes it is then decided by the server.
                if (end > start && bytes + b > packet_budget) break;
                bytes += b;
                ++end;
            }
            std::string sql = head;
            std::vector<const std::vector<Json>*> slice;
            slice.reserve(end - start);
            for (std::size_t i = start; i < end; ++i) {
                if (i > start) sql += ',';
                sql += group;
                // Points into `params`, which is complete by now and must not grow or shrink until
                // execute_rows has returned.
                slice.push_back(&params[i]);
            }
            conn->execute_rows(sql, slice);
            last_slices_.push_back(end - start);
            start = end;
        }

        if (retention > 0 && strategy == "DELETE_OLDEST") {
            // Finds the newest row that must go: OFFSET skips the rows to keep. With ids 1 to 1200
            // and a retention of 1000, offset 1000 in descending order lands on id 200, and
            // deleting ids up to 200 leaves 1000 rows. Gaps in the ids do no harm because rows are
            // counted, not ids. With 1000 rows or fewer the result is empty and nothing is
            // deleted.
            const auto cut = conn->query("SELECT `id` FROM `" + table + "` ORDER BY `id` DESC LIMIT 1 OFFSET " +
                                         std::to_string(retention));
            if (!cut.empty() && cut[0][0])
                conn->execute("DELETE FROM `" + table + "` WHERE `id` <= ?",
                              {Json(static_cast<std::uint64_t>(std::stoull(*cut[0][0])))});
        } else if (retention > 0 && strategy == "STOP" && snapshot) {
            // A snapshot is counted after its inserts, because only then is the old content gone
            // and duplicates are already left out. The query sees the transaction's own rows, and
            // the throw restores the earlier snapshot.
            const auto count = conn->query("SELECT COUNT(*) FROM `" + table + "`");
            const std::int64_t have = count.empty() || !count[0][0] ? 0 : std::stoll(*count[0][0]);
            if (have > retention)
                throw Error("El snapshot contiene " + std::to_string(have) +
                            " filas y supera el límite MySQL de " + std::to_string(retention) + ".");
        }
        // The hook runs while everything can still be undone: an exception from it rolls the write
        // back.
        if (before_commit) before_commit(rows);
        conn->commit();
    } catch (...) {
        // A failing rollback, likely when the link is down, is ignored so that the original error
        // is the one rethrown.
        try {
            conn->rollback();
        } catch (const std::exception&) {
        }
        throw;
    }
    return n;
}

// Sends stored batches oldest first, as one group if possible and otherwise one by one. A batch
// leaves the outbox only after its rows are committed, so an interruption between the two sends it
// again, and the unique row_uid then filters out rows already stored. Errors are reported in the
// result, next to the rows delivered before them.
FlushResult MySqlWriter::flush_outbox(const Json& raw) {
    FlushResult result;
    const Json c = normalize_connector(raw);
    if (!storage_ || !c["persistent_queue"].get<bool>()) return result;
    const std::string id = c["connector_id"].get<std::string>();
    const std::int64_t batch_rows = c["batch_size"].get<std::int64_t>();
    struct Batch {
        std::int64_t id;
        Json rows;
    };
    try {
        // The limit follows from the grouping rule: each batch in the group has at least one row,
        // so beyond the first ten no more than batch_size batches can fit.
        const std::vector<Json> stored =
            storage_->connector_outbox(id, static_cast<int>(std::max<std::int64_t>(kReplayBatches, batch_rows)));
        // The 10 oldest, then more while their rows fit in batch_size. A batch whose rows
        // cannot be read (stored as no rows) goes without contacting the server.
        std::vector<Batch> group;
        std::int64_t rows_in_group = 0;
        for (const Json& b : stored) {
            const std::int64_t batch_id = b.value("id", Json(0)).get<std::int64_t>();
            const Json& rows = b.contains("rows") ? b["rows"] : Json::array();
            const std::int64_t count = rows.is_array() ? static_cast<std::int64_t>(rows.size()) : 0;
            // Stops instead of skipping to a smaller batch, which keeps the order. With a
            // batch_size of 500, batches of 20 rows group up to 25 of them, while ten batches of
            // 100 rows all join (1000 rows) and the eleventh ends the group.
            if (static_cast<int>(group.size()) >= kReplayBatches && rows_in_group + count > batch_rows) break;
            if (count == 0) {
                storage_->delete_connector_outbox(batch_id);
                continue;
            }
            rows_in_group += count;
            group.push_back({batch_id, rows});
        }
        if (group.empty()) return result;

        // The group in one transaction; its batches are deleted only after the commit.
        if (group.size() > 1) {
            // The batches are joined into one array, so write_rows commits or rolls back all of
            // them together.
            Json all = Json::array();
            for (const auto& b : group)
                for (const Json& r : b.rows) all.push_back(r);
            bool committed = false;
            try {
                write_rows(c, all);
                committed = true;
            } catch (const std::exception&) {
                // The error is not reported here, since the single-batch pass below finds out
                // which batch causes it. Closing first makes that pass start on a fresh
                // connection.
                close_connection(id);
            }
            if (committed) {
                if (after_outbox_commit) after_outbox_commit();
                // One local transaction for all the deletes, so the group leaves the outbox as a
                // whole. Delivered rows are counted only after it has committed.
                SqliteDb::Transaction deletes(storage_->db());
                for (const auto& b : group) storage_->delete_connector_outbox(b.id);
                deletes.commit();
                for (const auto& b : group) result.delivered += static_cast<std::int64_t>(b.rows.size());
                return result;
            }
        }
        // One batch per transaction: only the failing batch is marked.
        for (std::size_t i = 0; i < group.size() && i < static_cast<std::size_t>(kReplayBatches); ++i) {
            const auto& b = group[i];
            try {
                write_rows(c, b.rows);
            } catch (const std::exception& e) {
                // Redacted before it is cut: a cut through the middle of a secret could leave a
                // piece that redaction no longer matches.
                const std::string error = Stage4Storage::cut_text(redact_connector_text(e.what(), c), Stage4Storage::OUTBOX_ERROR_CHARS);
                storage_->mark_connector_outbox_error(b.id, error);
                close_connection(id);
                result.error = error;
                // Stops at the first failure, so later batches wait behind the failed one and the
                // order of delivery is kept. Batches already sent in this pass stay counted in the
                // result.
                return result;
            }
            if (after_outbox_commit) after_outbox_commit();
            storage_->delete_connector_outbox(b.id);
            result.delivered += static_cast<std::int64_t>(b.rows.size());
        }
    } catch (const std::exception& e) {
        // Reached by failures outside a single batch's write, such as those of the local storage
        // or the hook. No batch is marked here, and the count delivered so far is kept.
        result.error = Stage4Storage::cut_text(redact_connector_text(e.what(), c), Stage4Storage::OUTBOX_ERROR_CHARS);
    }
    return result;
}

}  // namespace orva
