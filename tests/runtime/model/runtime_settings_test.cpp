// Runtime settings: the 36 defaults in order, every converted key's limits and fallbacks,
// the errors for values that hold no whole number (naming the key), the start screen
// against the screen list, unknown keys kept after the table, a given map left unchanged,
// and normalisation being idempotent.
#include <gtest/gtest.h>

#include "core/base/errors.h"
#include "core/base/json.h"
#include "runtime/model/runtime_settings.h"

namespace orva {
namespace {

// Feeds JSON values to normalize_runtime_settings and compares the result with a fixed key order,
// a table of conversions and DEFAULT_RUNTIME_SETTINGS. The first test walks the array below by
// index to prove the order of the keys. The table test then gives one key at a time and expects
// either a value or a ValueError naming that key. The later tests give several keys at once or a
// screen list, which brings out the order of conversion, the place of extra keys and the effect of
// a second pass.
const char* const kOrder[] = {
    "startup_screen", "fullscreen", "kiosk_mode", "screen_index", "scale_mode", "show_status_bar",
    "auto_start_online", "comm_mode", "service_launch_mode", "service_host", "service_port",
    "service_heartbeat_timeout_s", "state_cache_enabled", "state_cache_interval_ms",
    "runtime_heartbeat_interval_ms", "runtime_hang_timeout_s", "restart_runtime",
    "restart_on_clean_exit", "restart_comm", "restart_backoff_max_s", "diagnostics_hotkey",
    "allow_escape_windowed", "simulation_mode", "simulation_screen_index", "simulation_window_width",
    "simulation_window_height", "simulation_scale_mode", "simulation_startup_screen",
    "simulation_show_tag_panel", "simulation_always_on_top", "virtual_keyboard_enabled",
    "virtual_keyboard_layout", "virtual_keyboard_numeric", "virtual_keyboard_alphanumeric",
    "virtual_keyboard_scale_percent", "virtual_keyboard_position"};

TEST(RuntimeSettings, NullGivesTheDefaultsInTableOrder) {
    const Json out = normalize_runtime_settings(nullptr);
    // The size must stop the test when it differs, because the loop below indexes kOrder with no
    // bound of its own and a longer result would read past the array.
    ASSERT_EQ(out.size(), 36u);
    std::size_t i = 0;
    for (auto it = out.begin(); it != out.end(); ++it, ++i) EXPECT_EQ(it.key(), kOrder[i]);
    EXPECT_EQ(out, DEFAULT_RUNTIME_SETTINGS);
    // The printed text shows that the default is a floating number; a whole number 5 would print
    // without the ".0".
    EXPECT_EQ(pretty_json(out["service_heartbeat_timeout_s"]), "5.0");
    EXPECT_EQ(pretty_json(out["runtime_hang_timeout_s"]), "12.0");
    EXPECT_EQ(out["service_host"], "127.0.0.1");
    EXPECT_EQ(out["startup_screen"], "Principal");
    // A list or a bare string holds no settings to merge, so it gives the defaults just as null
    // does, with no error.
    EXPECT_EQ(normalize_runtime_settings(parse_json("[1,2]")), DEFAULT_RUNTIME_SETTINGS);
    EXPECT_EQ(normalize_runtime_settings("texto"), DEFAULT_RUNTIME_SETTINGS);
}

TEST(RuntimeSettings, ConvertedKeysTable) {
    // Both sides are JSON text, so a row can tell the string "80" from the number 80, and an
    // expected JSON null from nullptr, which stands for an error.
    struct Case {
        const char* key;
        const char* given;     // JSON
        const char* expected;  // JSON, or nullptr: raises
    };
    // Whole numbers are cut, then held to their limits: 2000.9 gives 2000, and true counts as 1
    // and rises to 1024. A string must hold a whole number, so " 4000 " works but "37651.5"
    // raises. For the scale percent, 0, false, "" and null give 100 before the limits apply;
    // otherwise 0 would end at 60, as 10 does. Switches follow truthiness, so the non-empty string
    // "false" gives true. The last three rows are keys without conversion, which keep even a value
    // of the wrong kind.
    const Case cases[] = {
        {"service_port", "80", "1024"},
        {"service_port", "70000", "65535"},
        {"service_port", "\"37651\"", "37651"},
        {"service_port", "\" 4000 \"", "4000"},
        {"service_port", "\"abc\"", nullptr},
        {"service_port", "\"37651.5\"", nullptr},
        {"service_port", "null", nullptr},
        {"service_port", "[1]", nullptr},
        {"service_port", "2000.9", "2000"},
        {"service_port", "true", "1024"},
        {"screen_index", "-3", "0"},
        {"screen_index", "2", "2"},
        {"screen_index", "\"x\"", nullptr},
        {"simulation_screen_index", "-1.5", "0"},
        {"simulation_screen_index", "{}", nullptr},
        {"simulation_window_width", "100.9", "320"},
        {"simulation_window_width", "7000.9", "7000"},
        {"simulation_window_width", "9000", "7680"},
        {"simulation_window_height", "100", "240"},
        {"simulation_window_height", "5000", "4320"},
        {"simulation_window_height", "NaN", nullptr},
        {"simulation_mode", "\"FullScreen\"", "\"fullscreen\""},
        {"simulation_mode", "\"full\"", "\"windowed\""},
        {"simulation_mode", "null", "\"windowed\""},
        {"simulation_startup_screen", "\"Runtime_STARTUP\"", "\"runtime_startup\""},
        {"simulation_startup_screen", "\"other\"", "\"current\""},
        {"virtual_keyboard_enabled", "\"false\"", "true"},
        {"virtual_keyboard_enabled", "0", "false"},
        {"virtual_keyboard_numeric", "[]", "false"},
        {"virtual_keyboard_alphanumeric", "\"x\"", "true"},
        {"virtual_keyboard_layout", "\"EN\"", "\"en\""},
        {"virtual_keyboard_layout", "\"fr\"", "\"es\""},
        {"virtual_keyboard_layout", "\"\"", "\"es\""},
        {"virtual_keyboard_layout", "null", "\"es\""},
        {"virtual_keyboard_scale_percent", "0", "100"},
        {"virtual_keyboard_scale_percent", "false", "100"},
        {"virtual_keyboard_scale_percent", "\"\"", "100"},
        {"virtual_keyboard_scale_percent", "null", "100"},
        {"virtual_keyboard_scale_percent", "10", "60"},
        {"virtual_keyboard_scale_percent", "500", "140"},
        {"virtual_keyboard_scale_percent", "\"120\"", "120"},
        {"virtual_keyboard_scale_percent", "\"big\"", nullptr},
        {"virtual_keyboard_position", "\"Bottom\"", "\"bottom\""},
        {"virtual_keyboard_position", "\"CENTER\"", "\"center\""},
        {"virtual_keyboard_position", "\"top\"", "\"auto\""},
        {"virtual_keyboard_position", "\"\"", "\"auto\""},
        {"fullscreen", "\"no\"", "\"no\""},
        {"service_heartbeat_timeout_s", "\"abc\"", "\"abc\""},
        {"restart_backoff_max_s", "null", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.given);
        Json given = Json::object();
        // Only the key under test is given, so the other 35 come from the defaults and the size
        // checked below stays 36.
        given[c.key] = parse_json(c.given);
        if (!c.expected) {
            try {
                normalize_runtime_settings(given);
                // ADD_FAILURE records the missing error and lets the remaining rows run, where
                // FAIL would leave the whole test.
                ADD_FAILURE() << "no error";
            } catch (const ValueError& error) {
                EXPECT_NE(std::string(error.what()).find(c.key), std::string::npos) << error.what();
            }
            continue;
        }
        const Json out = normalize_runtime_settings(given);
        EXPECT_EQ(out[c.key], parse_json(c.expected));
        // Numbers of different types can compare equal, so the value check above is not enough to
        // tell an integer from a floating result.
        EXPECT_EQ(out[c.key].type(), parse_json(c.expected).type());  // 320, never 320.0
        EXPECT_EQ(out.size(), 36u);
    }
}

TEST(RuntimeSettings, FirstBadKeyInConversionOrderIsReported) {
    // Both values are bad, and the scale percent comes first in the input. The error must still
    // name screen_index, so conversion follows its own order and not that of the given map.
    const Json given = parse_json(R"({"virtual_keyboard_scale_percent":"x","screen_index":"y"})");
    try {
        normalize_runtime_settings(given);
        FAIL() << "no error";
    } catch (const ValueError& error) {
        EXPECT_NE(std::string(error.what()).find("screen_index"), std::string::npos) << error.what();
    }
}

TEST(RuntimeSettings, StartScreenFollowsTheScreenList) {
    const Json unknown = parse_json(R"({"startup_screen":"Gone"})");
    // A name missing from the list is replaced by the first screen, here "A"; without a list there
    // is nothing to check against and "Gone" stays.
    EXPECT_EQ(normalize_runtime_settings(unknown, {"A", "B"})["startup_screen"], "A");
    EXPECT_EQ(normalize_runtime_settings(unknown)["startup_screen"], "Gone");
    EXPECT_EQ(normalize_runtime_settings(parse_json(R"({"startup_screen":"B"})"), {"A", "B"})["startup_screen"], "B");
    // Names are matched by exact case, so "b" does not find "B" and falls back to "A".
    EXPECT_EQ(normalize_runtime_settings(parse_json(R"({"startup_screen":"b"})"), {"A", "B"})["startup_screen"], "A");
    EXPECT_EQ(normalize_runtime_settings(parse_json(R"({"startup_screen":7})"), {"A"})["startup_screen"], "A");
    // The default name is held to the list too: "Principal" is not in it, so "Main" takes its
    // place.
    EXPECT_EQ(normalize_runtime_settings(nullptr, {"Main"})["startup_screen"], "Main");
}

TEST(RuntimeSettings, UnknownKeysFollowTheTableAndTheInputIsUntouched) {
    // The port of 80 has to be raised to 1024, so a conversion done in place on the given map
    // would show up in the comparison with the copy.
    const Json given = parse_json(R"({"zeta":1,"fullscreen":false,"alpha":{"x":[1]},"service_port":80})");
    const Json before = given;
    const Json out = normalize_runtime_settings(given);
    // The table's 36 keys plus zeta and alpha make 38. The check must stop the test, since
    // advancing 36 steps in a shorter result would pass its end.
    ASSERT_EQ(out.size(), 38u);
    auto it = out.begin();
    std::advance(it, 36);
    EXPECT_EQ(it.key(), "zeta");
    // Extra keys keep the order in which they were given; sorting them would put alpha first.
    EXPECT_EQ(std::next(it).key(), "alpha");
    EXPECT_EQ(out["alpha"], parse_json(R"({"x":[1]})"));
    EXPECT_EQ(out["fullscreen"], false);
    EXPECT_EQ(given, before);
    // The defaults are shared by later calls, so merging a given map must not write into them.
    EXPECT_EQ(DEFAULT_RUNTIME_SETTINGS["service_port"], 37651);
}

TEST(RuntimeSettings, NormalisingTwiceChangesNothing) {
    // These values need a change on the first pass, such as "99999" to 65535, -4.7 to 0, scale 0
    // to 100 and screen "X" to "P". The second pass must then find nothing left to correct.
    const Json given = parse_json(R"({"service_port":"99999","simulation_mode":"FULLSCREEN",
        "virtual_keyboard_layout":"EN","virtual_keyboard_scale_percent":0,"screen_index":-4.7,
        "virtual_keyboard_enabled":"false","startup_screen":"X","extra":[1,2]})");
    const Json once = normalize_runtime_settings(given, {"P", "Q"});
    EXPECT_EQ(normalize_runtime_settings(once, {"P", "Q"}), once);
    // Comparing the printed text also catches a number that changes its form while keeping its
    // value.
    EXPECT_EQ(pretty_json(normalize_runtime_settings(once, {"P", "Q"})), pretty_json(once));
}

}  // namespace
}  // namespace orva
