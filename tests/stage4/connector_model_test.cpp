// The connector record: defaults (53 fields), the normalisation of each field kind (clamps
// before casts, choices, text lists, TLS versions, identifiers), verify_https read as on
// unless explicitly off, the validator's messages and order, and the credential redaction.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/base/json.h"
#include "stage4/connector_model.h"
#include "tests/support/scoped_env.h"

namespace orva {
namespace {

// An empty object and a null both give the full record, so a connector field added or removed
// changes both counts of 53 in this test.
TEST(ConnectorModel, DefaultsHaveEveryField) {
    const Json d = normalize_connector(Json::object());
    EXPECT_EQ(d.size(), 53u);
    EXPECT_EQ(d["name"], "Nuevo conector");
    EXPECT_EQ(d["enabled"], true);
    EXPECT_EQ(d["kind"], "HTTP");
    EXPECT_EQ(d["source"], "CURRENT_TAGS");
    EXPECT_EQ(d["host"], "127.0.0.1");
    EXPECT_EQ(d["table"], "orva_hmi_data");
    EXPECT_EQ(d["tls_versions"], Json::array({"TLSv1.2", "TLSv1.3"}));
    // Searching backwards from position 0 can match only at position 0, so this is a prefix test.
    EXPECT_EQ(d["connector_id"].get<std::string>().rfind("CONN_", 0), 0u);
    // The length is the 5 characters of CONN_ plus 10 that make the id distinct.
    EXPECT_EQ(d["connector_id"].get<std::string>().size(), 15u);
    EXPECT_EQ(normalize_connector(nullptr).size(), 53u);
    // A fresh id at each normalisation of a record without one.
    EXPECT_NE(normalize_connector(Json::object())["connector_id"], d["connector_id"]);
    // An empty stored name and a missing one have different fallbacks: "Conector" here, "Nuevo
    // conector" when the key is absent.
    EXPECT_EQ(normalize_connector(Json{{"name", ""}})["name"], "Conector");
    EXPECT_EQ(default_connector("Planta")["name"], "Planta");
    // Keys the record does not name survive.
    EXPECT_EQ(normalize_connector(Json{{"_extra", {1, 2}}})["_extra"], Json::array({1, 2}));
}

TEST(ConnectorModel, FieldNormalisation) {
    // One stored value and what it must become. The extra fields are for rules that look at a
    // second field, such as a trigger that depends on the source.
    struct Case {
        const char* field;
        Json stored;
        Json expected;
        const char* extra = nullptr;  // other fields of the record, as JSON
    };
    // Infinity is not clamped like other large numbers: 1e300 gives the upper limit
    // 9000000000000000, while infinity gives 30, the result for a value that is no usable number.
    const double inf = std::numeric_limits<double>::infinity();
    // A number out of range goes to the nearest limit (retry_count 50 gives 20, batch_size 0 gives
    // 1), text that is no number gives a fallback ("abc" gives port 3306), and fractions are cut,
    // so "12.9" gives 12. The enabled flag goes by emptiness: the text "false" is not empty and
    // stays on, an empty array is off. A null or unreadable read time-out takes the record's own
    // timeout_seconds, 20 in those rows.
    const Case cases[] = {
        {"retry_count", 50, 20},
        {"batch_size", 0, 1},
        {"port", "abc", 3306},
        {"port", 1e300, 65535},
        {"interval_seconds", "12.9", 12},
        {"interval_seconds", 1e300, 9000000000000000LL},
        {"interval_seconds", inf, 30},
        {"interval_seconds", true, 1},
        {"max_rows", -5, 1},
        {"retention_rows", 1e12, 100000000},
        {"lookback_minutes", 0, 0.01},
        {"lookback_minutes", "nan", 5.0},
        {"tag_deadband", -2, 0.0},
        {"timeout_seconds", 999, 300},
        {"kind", "mysql", "MYSQL"},
        {"kind", "ftp", "HTTP"},
        {"table", "planta-1 datos", "planta1datos"},
        {"table", "---", "orva_hmi_data"},
        {"table", "Línea_ñ2", "Línea_ñ2"},
        {"charset", "utf-8", "utf8"},
        {"charset", "--", "utf8mb4"},
        {"charset", "", "utf8mb4"},
        {"tls_versions", "TLSv1.3, TLSv1.1", Json::array({"TLSv1.3"})},
        {"tls_versions", "tlsv1.2", Json::array({"TLSv1.2", "TLSv1.3"})},
        {"tls_versions", Json::array({"TLSv1.2", "TLSv1.2"}), Json::array({"TLSv1.2"})},
        {"alarm_priorities", "high, critical", Json::array({"HIGH", "CRITICAL"})},
        {"alarm_groups", " Proceso ,Seguridad", Json::array({"Proceso", "Seguridad"})},
        {"audit_categories", 5, Json::array({})},
        {"tags", Json::array({"A", " ", "", "B "}), Json::array({"A", "B "})},
        {"tags", "A, B", Json::array({"A", "B"})},
        {"write_mode", "snapshot_replace", "SNAPSHOT_REPLACE"},
        {"retention_strategy", "x", "DELETE_OLDEST"},
        {"quality_filter", "good_only", "GOOD_ONLY"},
        {"api_key_header", "", "X-API-Key"},
        {"enabled", "false", true},
        {"enabled", Json::array(), false},
        {"trigger", "ACTION", "INTERVAL", R"({"source": "TAG_SAMPLES"})"},
        {"trigger", "INTERVAL", "SOURCE_EVENT", R"({"source": "alarm_events"})"},
        {"trigger", "tag_change", "TAG_CHANGE", R"({"source": "CURRENT_TAGS"})"},
        {"read_timeout_seconds", nullptr, 20, R"({"timeout_seconds": 20})"},
        {"read_timeout_seconds", "x", 20, R"({"timeout_seconds": 20})"},
        {"write_timeout_seconds", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = " + c.stored.dump());
        Json row = c.extra ? parse_json(c.extra) : Json::object();
        // Set after the extra fields are parsed, so the value under test wins if both name the
        // same field.
        row[c.field] = c.stored;
        EXPECT_EQ(normalize_connector(row)[c.field], c.expected);
    }
    // Without the field the side time-outs are 8 whatever the time-out.
    EXPECT_EQ(normalize_connector(Json{{"timeout_seconds", 20}})["read_timeout_seconds"], 8);
    // The stored record is not changed.
    const Json stored = {{"port", "abc"}};
    // The result is dropped because only the effect on the argument matters here.
    normalize_connector(stored);
    EXPECT_EQ(stored["port"], "abc");
}

TEST(ConnectorModel, VerifyHttpsIsOnUnlessExplicitlyOff) {
    // The missing flag is separate because a null Json could not tell an absent key from a stored
    // null, and both have to be covered.
    struct Case {
        Json stored;
        bool missing;
        bool on;
    };
    // Only false and 0 switch verification off. A plain truth test would also switch it off for
    // null and the empty text, which must stay on.
    const Case cases[] = {
        {nullptr, true, true}, {nullptr, false, true}, {true, false, true}, {false, false, false},
        {0, false, false},     {1, false, true},       {"", false, true},   {"false", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.dump() + (c.missing ? " (missing)" : ""));
        Json row = Json::object();
        if (!c.missing) row["verify_https"] = c.stored;
        const Json n = normalize_connector(row);
        // The flag is read from the normalised record, as normalising keeps odd values such as ""
        // and leaves their meaning to connector_verify_https.
        EXPECT_EQ(connector_verify_https(n), c.on);
        if (!c.missing) {
            EXPECT_EQ(n["verify_https"], c.stored);  // kept as stored
        }
    }
}

TEST(ConnectorModel, SafeIdentifier) {
    // Unwanted characters are dropped, not escaped or replaced, so the remaining letters close up
    // into one word.
    EXPECT_EQ(_safe_identifier("a b;DROP TABLE`x`"), "abDROPTABLEx");
    EXPECT_EQ(_safe_identifier(""), "orva_hmi_data");
    EXPECT_EQ(_safe_identifier(nullptr), "orva_hmi_data");
    EXPECT_EQ(_safe_identifier("٣datos"), "٣datos");  // digits of any script
}

TEST(ConnectorModel, ConfigErrors) {
    // The known list holds the tag names the project has; expected holds the messages in the order
    // the validator must give them.
    struct Case {
        const char* record;
        std::vector<std::string> known;
        std::vector<std::string> expected;
    };
    // Expected when STOP keeps fewer rows than one batch: 100 against 500 in the table below. The
    // same 100 rows with DELETE_OLDEST raise nothing.
    const std::string retention =
        "La retención STOP es menor que el tamaño de batch; el primer lote podría no entrar.";
    const std::string snapshot =
        "Snapshot/Reemplazo no es válido para cambios de TAG, alarmas o Audit Trail; esas fuentes "
        "deben conservarse como log append-only.";
    // Blank text counts as empty, and several faults are reported together. Unknown tags are
    // checked only when the known list is not empty and the source uses tags, so ALARM_EVENTS with
    // the unknown X passes. At most ten names are listed: of eleven unknown tags, t11 is left out.
    const Case cases[] = {
        {R"({"url": "http://127.0.0.1/"})", {}, {}},
        {R"({"url": "  "})", {}, {"URL HTTP vacía."}},
        {R"({"kind": "MYSQL", "host": " ", "database": "", "username": ""})", {},
         {"Host MySQL vacío.", "Base de datos MySQL vacía.", "Usuario MySQL vacío."}},
        {R"({"kind": "MYSQL", "username": "u", "retention_rows": 100, "retention_strategy": "STOP", "batch_size": 500})",
         {}, {retention}},
        {R"({"kind": "MYSQL", "username": "u", "retention_rows": 100, "retention_strategy": "DELETE_OLDEST"})", {}, {}},
        {R"({"kind": "MYSQL", "username": "u", "write_mode": "SNAPSHOT_REPLACE", "source": "AUDIT_EVENTS"})", {}, {snapshot}},
        {R"({"url": "u", "source": "ALARM_EVENTS", "tags": ["X"]})", {"A"}, {}},
        {R"({"url": "u", "source": "CURRENT_TAGS", "tags": ["A", "X", "Y"]})", {"A"}, {"TAG(s) inexistente(s): X, Y"}},
        {R"({"url": "u", "tags": ["X"]})", {}, {}},
        {R"({"url": "u", "source": "HISTORIAN", "tags": ["t1","t2","t3","t4","t5","t6","t7","t8","t9","t10","t11"]})",
         {"A"}, {"TAG(s) inexistente(s): t1, t2, t3, t4, t5, t6, t7, t8, t9, t10"}},
        {R"({"url": "", "trigger": "TAG_CHANGE"})", {},
         {"URL HTTP vacía.", "El disparo por cambio de TAG requiere TAG disparador."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        // The record goes in as parsed, without normalize_connector, so the validator has to cope
        // with missing fields such as kind or source.
        EXPECT_EQ(connector_config_errors(parse_json(c.record), c.known), c.expected);
    }
}

TEST(ConnectorModel, RedactsEveryCredential) {
    // The record holds only the variable's name, so the variable has to be set before the
    // redaction can find the secret it stands for.
    test::ScopedEnv env("ORVA_TEST_MYSQL_PW", "envSecret#77");
    // Four different values, so each group of asterisks in the result proves one credential
    // source.
    const Json c = normalize_connector({{"api_key", "key-1234"}, {"bearer_token", "tok-5678"},
                                        {"password", "pw-9012"}, {"password_env", "ORVA_TEST_MYSQL_PW"}});
    const std::string text = redact_connector_text(
        "key-1234 tok-5678 pw-9012 envSecret#77 https://a:pw-9012@h/x", c);
    // The three configured credentials and the environment value are masked, while the user and
    // password inside the URL are removed whole, together with the @ sign.
    EXPECT_EQ(text, "*** *** *** *** https://h/x");
}

}  // namespace
}  // namespace orva
