/*
 * Builds, repairs and checks connector records held as loose JSON. Stored input goes through
 * normalize_connector, which starts from default_connector, carries over unknown keys and then
 * rewrites the known ones through small coercing helpers that replace or clamp bad values instead
 * of failing. connector_config_errors normalises its input first, so it judges the repaired record
 * and not the raw one. The remaining functions read a record directly, for its certificate setting
 * and its credentials. Nothing is shared between calls, but a missing id is generated and
 * password_env is looked up in the process environment.
 */
#include "stage4/connector_model.h"

#include <QString>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

#include "core/base/coerce.h"
#include "core/base/ids.h"
#include "core/base/json_fields.h"
#include "core/base/log.h"
#include "core/base/strings.h"
#include "stage4/export_profile.h"

namespace orva {
namespace {

constexpr double kNoUpper = 9.0e15;  // a bound for fields without a maximum (exact in double)

// Read as a real (number, flag or numeric text); nullopt for anything else or non-finite.
bool finite_real(const Json* value, double* out) {
    // Null stands for an absent field, so callers can pass a lookup result straight in. The output
    // is written only on success.
    if (!value) return false;
    double d = 0;
    if (!reads_as_real(*value, &d) || !std::isfinite(d)) return false;
    *out = d;
    return true;
}

// Whole number: cut toward zero, clamped as a real before the cast.
std::int64_t whole(const Json* value, std::int64_t fallback, double lo, double hi) {
    double d = 0;
    // The fallback goes through the same cut and clamp as a stored value.
    if (!finite_real(value, &d)) d = static_cast<double>(fallback);
    d = std::trunc(d);
    // Casting a real outside the integer's range is undefined in C++, so the bounds come first:
    // 1e300 with kNoUpper gives 9000000000000000. Cutting happens before this, so 0.5 with a lower
    // bound of 1 becomes 0 and then 1.
    d = std::max(lo, std::min(d, hi));
    return static_cast<std::int64_t>(d);
}

// Like whole, but keeps the fraction. An infinite value is not clamped to the bound: finite_real
// rejects it, so it takes the fallback.
double real(const Json* value, double fallback, double lo, double hi) {
    double d = 0;
    if (!finite_real(value, &d)) d = fallback;
    return std::max(lo, std::min(d, hi));
}

bool flag(const Json* value, bool fallback) { return value ? truthy(*value) : fallback; }

// The fallback covers only an absent field. A field that is present but empty stays empty, which
// lets the validator report it.
std::string text(const Json* value, const std::string& fallback) {
    return value ? to_text(*value) : fallback;
}

// Matches the upper-cased text against the allowed words, so case does not matter and the
// upper-case form is what gets stored. An unknown word gives the fallback silently.
std::string choice(const Json* value, std::initializer_list<const char*> allowed,
                   const char* fallback) {
    if (!value) return fallback;
    const std::string v = upper_text(*value);
    for (const char* a : allowed)
        if (v == a) return v;
    return fallback;
}

// Accepts a comma-separated text or an array; other types give an empty list. Blank pieces are
// dropped, so "a,, b," gives "a" and "b". Array items are trimmed but not split, so an item "a,b"
// stays one entry. Duplicates and order are kept.
std::vector<std::string> text_list(const Json* value, bool upper) {
    std::vector<std::string> pieces;
    if (value && value->is_string()) {
        const std::string& s = value->get_ref<const std::string&>();
        std::size_t start = 0;
        while (true) {
            const std::size_t comma = s.find(',', start);
            pieces.push_back(s.substr(start, comma == std::string::npos ? std::string::npos
                                                                         : comma - start));
            // The piece after the last comma was already added above, so the loop ends here even
            // when that piece is empty.
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    } else if (value && value->is_array()) {
        for (const Json& item : *value) pieces.push_back(to_text(item));
    }
    std::vector<std::string> out;
    for (const std::string& p : pieces) {
        std::string t = trimmed(p);
        if (t.empty()) continue;
        out.push_back(upper ? to_upper(t) : t);
    }
    return out;
}

Json to_json_list(const std::vector<std::string>& items) {
    Json out = Json::array();
    for (const auto& i : items) out.push_back(i);
    return out;
}

// `tags`: a list keeps its non-blank items untrimmed; a text is a comma list (trimmed).
Json tag_list(const Json* value) {
    Json out = Json::array();
    if (value && value->is_array()) {
        for (const Json& item : *value) {
            std::string t = to_text(item);
            if (!trimmed(t).empty()) out.push_back(t);
        }
    } else if (value && value->is_string()) {
        for (const auto& t : text_list(value, false)) out.push_back(t);
    }
    return out;
}

// Keeps the two recognised names in the order given, once each. The match is case-sensitive, so
// "tlsv1.3" is dropped.
Json tls_versions(const Json* value) {
    std::vector<std::string> kept;
    for (const auto& v : text_list(value, false)) {
        if ((v == "TLSv1.2" || v == "TLSv1.3") &&
            std::find(kept.begin(), kept.end(), v) == kept.end())
            kept.push_back(v);
    }
    // The list is never left empty: when nothing recognised remains, both versions are put back.
    if (kept.empty()) kept = {"TLSv1.2", "TLSv1.3"};
    return to_json_list(kept);
}

// A read or write time-out: absent gives 8, a value that is no number the record's time-out.
std::int64_t side_timeout(const Json* value, std::int64_t timeout) {
    // An absent field does not follow the record's own time-out. With timeout_seconds at 20, a
    // missing read_timeout_seconds gives 8, the text "abc" gives 20, and 500 gives 300.
    if (!value) return 8;
    double d = 0;
    if (!finite_real(value, &d)) return timeout;
    return whole(value, timeout, 1, 300);
}

// The letters, digits and "_" of a text, possibly none.
std::string identifier_chars(const std::string& text) {
    // Works on whole code points, so a letter outside the 16-bit range is tested as one character
    // and not as two surrogate halves.
    std::u32string kept;
    for (const char32_t cp : qs(text).toStdU32String())
        if (cp == U'_' || QChar::isLetterOrNumber(cp)) kept += cp;
    return u8(QString::fromStdU32String(kept));
}

}  // namespace

// Characters are removed, not replaced, so different inputs can end up as the same name: "my-table
// 1" and "mytable1" both give "mytable1".
std::string _safe_identifier(const Json& value) {
    const std::string kept = identifier_chars(to_text(value));
    return kept.empty() ? std::string("orva_hmi_data") : kept;
}

// The keys set here decide which stored keys normalize_connector treats as known. It passes its
// own fallback for nearly all of them, so a default changed only here reaches new records but is
// overwritten when a record is normalised. Change both places together.
Json default_connector(const std::string& name) {
    Json c = Json::object();
    c["connector_id"] = new_prefixed_id("CONN", 10);
    c["name"] = name;
    c["enabled"] = true;
    c["kind"] = "HTTP";
    c["source"] = "CURRENT_TAGS";
    c["trigger"] = "INTERVAL";
    c["interval_seconds"] = 30;
    c["trigger_tag"] = "";
    c["tags"] = Json::array();
    c["lookback_minutes"] = 5.0;
    c["max_rows"] = 2000;
    c["timeout_seconds"] = 8;
    c["retry_count"] = 4;
    c["retry_base_seconds"] = 2;
    c["persistent_queue"] = true;
    c["flush_queue_first"] = true;
    c["url"] = "";
    c["api_key"] = "";
    c["api_key_header"] = "X-API-Key";
    c["bearer_token"] = "";
    c["verify_https"] = true;
    c["host"] = "127.0.0.1";
    c["port"] = 3306;
    c["database"] = "orva_hmi";
    c["username"] = "";
    c["password"] = "";
    c["password_env"] = "";
    c["table"] = "orva_hmi_data";
    c["auto_create_table"] = true;
    c["table_layout"] = "SOURCE_NATIVE";
    c["batch_size"] = 500;
    c["write_mode"] = "APPEND_LOG";
    c["retention_rows"] = 0;
    c["retention_strategy"] = "DELETE_OLDEST";
    c["charset"] = "utf8mb4";
    c["reuse_connection"] = true;
    c["read_timeout_seconds"] = 8;
    c["write_timeout_seconds"] = 8;
    c["tag_deadband"] = 0.0;
    c["quality_filter"] = "ALL";
    c["alarm_priorities"] = Json::array();
    c["alarm_groups"] = Json::array();
    c["alarm_event_types"] = Json::array();
    c["audit_actions"] = Json::array();
    c["audit_categories"] = Json::array();
    c["audit_result"] = "ALL";
    c["ssl_ca"] = "";
    c["ssl_cert"] = "";
    c["ssl_key"] = "";
    c["ssl_verify_cert"] = true;
    c["ssl_verify_identity"] = true;
    c["require_tls"] = false;
    c["tls_versions"] = Json::array({"TLSv1.2", "TLSv1.3"});
    return c;
}

Json normalize_connector(const Json& row) {
    // The two branches differ in value category, so this makes a copy whose life the reference
    // extends. The pointers returned by the lookup below point into that copy and stay valid until
    // the function returns.
    const Json& r = row.is_object() ? row : Json::object();
    Json c = default_connector();
    // Only unknown keys are copied raw. Known ones keep their default until a coerced value
    // replaces it below.
    for (auto it = r.begin(); it != r.end(); ++it)
        if (!c.contains(it.key())) c[it.key()] = it.value();

    const auto f = [&](const char* key) { return json_field(r, key); };

    // A missing or empty id leaves the freshly generated one in place, so normalising the same
    // record without an id again generates another. Store the result to keep the id stable.
    const std::string id = text(f("connector_id"), "");
    if (!id.empty()) c["connector_id"] = id;
    // An absent name keeps the default name, while one that is present but empty becomes
    // "Conector".
    if (const Json* name = f("name")) {
        const std::string n = to_text(*name);
        c["name"] = n.empty() ? std::string("Conector") : n;
    }
    c["enabled"] = flag(f("enabled"), true);
    c["kind"] = f("kind") && upper_text(*f("kind")) == "MYSQL" ? "MYSQL" : "HTTP";
    // The source is upper-cased but not checked against a list, so an unknown one survives. Only a
    // blank one is replaced.
    std::string source = f("source") ? upper_text(*f("source")) : std::string("CURRENT_TAGS");
    if (trimmed(source).empty()) source = "CURRENT_TAGS";
    c["source"] = source;
    std::string trigger = f("trigger") ? upper_text(*f("trigger")) : std::string("INTERVAL");
    // The source overrides the stored trigger here. A TAG_SAMPLES record stored with TAG_CHANGE
    // becomes INTERVAL, so the validator no longer asks it for a trigger tag.
    if (source == "TAG_SAMPLES") trigger = "INTERVAL";
    else if (is_direct_event_source(source)) trigger = "SOURCE_EVENT";
    c["trigger"] = trigger;
    c["interval_seconds"] = whole(f("interval_seconds"), 30, 1, kNoUpper);
    c["trigger_tag"] = text(f("trigger_tag"), "");
    c["tags"] = tag_list(f("tags"));
    c["lookback_minutes"] = real(f("lookback_minutes"), 5.0, 0.01, std::numeric_limits<double>::max());
    c["max_rows"] = whole(f("max_rows"), 2000, 1, kNoUpper);

    // Computed before the read and write time-outs, which fall back to this clamped value.
    const std::int64_t timeout = whole(f("timeout_seconds"), 8, 1, 300);
    c["timeout_seconds"] = timeout;
    c["retry_count"] = whole(f("retry_count"), 4, 0, 20);
    c["retry_base_seconds"] = whole(f("retry_base_seconds"), 2, 1, 3600);
    c["persistent_queue"] = flag(f("persistent_queue"), true);
    c["flush_queue_first"] = flag(f("flush_queue_first"), true);

    c["url"] = text(f("url"), "");
    c["api_key"] = text(f("api_key"), "");
    const std::string header = text(f("api_key_header"), "");
    c["api_key_header"] = header.empty() ? std::string("X-API-Key") : header;
    c["bearer_token"] = text(f("bearer_token"), "");
    // Stored without coercion because connector_verify_https has its own rule, under which null
    // and text count as on.
    if (const Json* v = f("verify_https")) c["verify_https"] = *v;  // read by connector_verify_https

    // An empty host or database is kept, not defaulted, so that connector_config_errors can report
    // it.
    c["host"] = text(f("host"), "127.0.0.1");
    c["port"] = whole(f("port"), 3306, 1, 65535);
    c["database"] = text(f("database"), "orva_hmi");
    c["username"] = text(f("username"), "");
    c["password"] = text(f("password"), "");
    c["password_env"] = text(f("password_env"), "");
    c["table"] = _safe_identifier(f("table") ? *f("table") : Json("orva_hmi_data"));
    c["auto_create_table"] = flag(f("auto_create_table"), true);
    c["table_layout"] = choice(f("table_layout"), {"SOURCE_NATIVE", "GENERIC"}, "SOURCE_NATIVE");
    c["batch_size"] = whole(f("batch_size"), 500, 1, 5000);
    c["write_mode"] = choice(f("write_mode"), {"APPEND_LOG", "SNAPSHOT_REPLACE"}, "APPEND_LOG");
    c["retention_rows"] = whole(f("retention_rows"), 0, 0, 100000000);
    c["retention_strategy"] =
        choice(f("retention_strategy"), {"DELETE_OLDEST", "STOP", "UNLIMITED"}, "DELETE_OLDEST");
    // Both an empty charset and one with no usable characters end as utf8mb4; "utf8-mb4" is
    // reduced to the same name.
    const std::string charset = text(f("charset"), "");
    if (charset.empty()) {
        c["charset"] = "utf8mb4";
    } else {
        const std::string cleaned = identifier_chars(charset);
        c["charset"] = cleaned.empty() ? std::string("utf8mb4") : cleaned;
    }
    c["reuse_connection"] = flag(f("reuse_connection"), true);
    c["read_timeout_seconds"] = side_timeout(f("read_timeout_seconds"), timeout);
    c["write_timeout_seconds"] = side_timeout(f("write_timeout_seconds"), timeout);

    c["tag_deadband"] = real(f("tag_deadband"), 0.0, 0.0, std::numeric_limits<double>::max());
    c["quality_filter"] = choice(f("quality_filter"), {"ALL", "GOOD_ONLY", "BAD_ONLY"}, "ALL");
    // Priorities, event types, actions and categories are upper-cased, while group names keep
    // their case.
    c["alarm_priorities"] = to_json_list(text_list(f("alarm_priorities"), true));
    c["alarm_groups"] = to_json_list(text_list(f("alarm_groups"), false));
    c["alarm_event_types"] = to_json_list(text_list(f("alarm_event_types"), true));
    c["audit_actions"] = to_json_list(text_list(f("audit_actions"), true));
    c["audit_categories"] = to_json_list(text_list(f("audit_categories"), true));
    c["audit_result"] = choice(f("audit_result"), {"ALL", "OK", "ERROR"}, "ALL");

    c["ssl_ca"] = text(f("ssl_ca"), "");
    c["ssl_cert"] = text(f("ssl_cert"), "");
    c["ssl_key"] = text(f("ssl_key"), "");
    c["ssl_verify_cert"] = flag(f("ssl_verify_cert"), true);
    c["ssl_verify_identity"] = flag(f("ssl_verify_identity"), true);
    c["require_tls"] = flag(f("require_tls"), false);
    c["tls_versions"] = tls_versions(f("tls_versions"));
    return c;
}

std::vector<std::string> connector_config_errors(const Json& connector,
                                                 const std::vector<std::string>& known_tags) {
    // Normalising guarantees that every key read below exists and has the expected type. The typed
    // get calls would throw on a wrong type, and indexing a const object requires the key to be
    // present.
    const Json c = normalize_connector(connector);
    std::vector<std::string> errors;
    const std::string source = c["source"].get<std::string>();
    if (c["kind"] == "MYSQL") {
        if (trimmed(c["host"].get<std::string>()).empty()) errors.push_back("Host MySQL vacío.");
        if (trimmed(c["database"].get<std::string>()).empty())
            errors.push_back("Base de datos MySQL vacía.");
        // The default username is empty, so a MySQL record reports this until one is entered.
        if (trimmed(c["username"].get<std::string>()).empty()) errors.push_back("Usuario MySQL vacío.");
        if (c["write_mode"] == "SNAPSHOT_REPLACE" && is_direct_event_source(source))
            errors.push_back(
                "Snapshot/Reemplazo no es válido para cambios de TAG, alarmas o Audit Trail; esas "
                "fuentes deben conservarse como log append-only.");
        // A value of 0 skips this check. With a batch size of 500, a retention of 100 is reported
        // and one of 500 passes.
        const auto retention = c["retention_rows"].get<std::int64_t>();
        if (retention > 0 && c["retention_strategy"] == "STOP" &&
            retention < c["batch_size"].get<std::int64_t>())
            errors.push_back(
                "La retención STOP es menor que el tamaño de batch; el primer lote podría no entrar.");
    } else if (trimmed(c["url"].get<std::string>()).empty()) {
        errors.push_back("URL HTTP vacía.");
    }
    const bool tag_source = source == "TAG_SAMPLES" || source == "TAG_CHANGES" ||
                            source == "CURRENT_TAGS" || source == "HISTORIAN";
    // Tag names are checked only for the sources listed above; for the others the tags list is
    // ignored here.
    if (!known_tags.empty() && !c["tags"].empty() && tag_source) {
        const std::set<std::string> known(known_tags.begin(), known_tags.end());
        std::vector<std::string> missing;
        // The comparison is exact, including case and surrounding spaces. A missing tag listed
        // twice is reported twice.
        for (const Json& t : c["tags"])
            if (!known.count(t.get<std::string>())) missing.push_back(t.get<std::string>());
        if (!missing.empty()) {
            std::string msg = "TAG(s) inexistente(s): ";
            // Names at most ten missing tags, to keep the message short; with twelve missing, the
            // last two are left out.
            for (std::size_t i = 0; i < missing.size() && i < 10; ++i) {
                if (i) msg += ", ";
                msg += missing[i];
            }
            errors.push_back(msg);
        }
    }
    // Applies to both kinds, and looks at the trigger after the source has had its say.
    if (c["trigger"] == "TAG_CHANGE" && trimmed(c["trigger_tag"].get<std::string>()).empty())
        errors.push_back("El disparo por cambio de TAG requiere TAG disparador.");
    return errors;
}

bool connector_verify_https(const Json& connector) {
    const Json* v = json_field(connector, "verify_https");
    if (!v || v->is_null()) return true;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) return v->get<double>() != 0.0;
    // Text is not interpreted, so even the string "false" leaves verification on.
    return true;
}

std::vector<std::string> connector_secrets(const Json& connector) {
    std::vector<std::string> secrets;
    for (const char* key : {"api_key", "bearer_token", "password"}) {
        const Json* v = json_field(connector, key);
        if (v) {
            const std::string s = to_text(*v);
            if (!s.empty()) secrets.push_back(s);
        }
    }
    // The variable is read on each call, so a changed value shows up next time. Its text is copied
    // into the result, because the pointer from getenv belongs to the environment.
    if (const Json* env = json_field(connector, "password_env")) {
        const std::string name = to_text(*env);
        if (!name.empty()) {
            if (const char* value = std::getenv(name.c_str()); value && *value)
                secrets.emplace_back(value);
        }
    }
    return secrets;
}

// Credentials are collected anew for each text. A password taken from password_env is therefore
// matched only while the variable still holds that same value.
std::string redact_connector_text(const std::string& text, const Json& connector) {
    return redact_text(text, connector_secrets(connector));
}

}  // namespace orva
