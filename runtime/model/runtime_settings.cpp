// Runtime settings: defaults and normaliser.
//
// Converted keys, in this order (the first failure raises):
//   service_port 1024..65535; screen_index >= 0; simulation_mode fullscreen|windowed;
//   simulation_screen_index >= 0; simulation_window_width 320..7680;
//   simulation_window_height 240..4320; simulation_startup_screen runtime_startup|current;
//   the three keyboard flags by truth value; virtual_keyboard_layout es|en;
//   virtual_keyboard_scale_percent 60..140 (0, false, "" or null give 100);
//   virtual_keyboard_position auto|bottom|center.
// Every other key is kept as given, whatever its type.
#include "runtime/model/runtime_settings.h"

#include <algorithm>
#include <initializer_list>

#include "core/base/coerce.h"

namespace orva {

namespace {

// Insertion order here is the stored order. A key that the normaliser converts must stay in this
// list with a value that passes its own conversion: an empty input runs these values through the
// same limits, and a key taken out would be created as null by out[key].
Json build_defaults() {
    Json d = Json::object();
    d["startup_screen"] = "Principal";
    d["fullscreen"] = true;
    d["kiosk_mode"] = true;
    d["screen_index"] = 0;
    d["scale_mode"] = "fit";
    d["show_status_bar"] = true;
    d["auto_start_online"] = true;
    d["comm_mode"] = "service";
    d["service_launch_mode"] = "supervisor_process";
    d["service_host"] = "127.0.0.1";
    d["service_port"] = 37651;
    d["service_heartbeat_timeout_s"] = 5.0;
    d["state_cache_enabled"] = true;
    d["state_cache_interval_ms"] = 1000;
    d["runtime_heartbeat_interval_ms"] = 1000;
    d["runtime_hang_timeout_s"] = 12.0;
    d["restart_runtime"] = true;
    d["restart_on_clean_exit"] = true;
    d["restart_comm"] = true;
    d["restart_backoff_max_s"] = 30;
    d["diagnostics_hotkey"] = "Ctrl+Shift+D";
    d["allow_escape_windowed"] = false;
    d["simulation_mode"] = "windowed";
    d["simulation_screen_index"] = 0;
    d["simulation_window_width"] = 1280;
    d["simulation_window_height"] = 720;
    d["simulation_scale_mode"] = "fit";
    d["simulation_startup_screen"] = "current";
    d["simulation_show_tag_panel"] = true;
    d["simulation_always_on_top"] = false;
    d["virtual_keyboard_enabled"] = true;
    d["virtual_keyboard_layout"] = "es";
    d["virtual_keyboard_numeric"] = true;
    d["virtual_keyboard_alphanumeric"] = true;
    d["virtual_keyboard_scale_percent"] = 100;
    d["virtual_keyboard_position"] = "auto";
    return d;
}

// Raises a smaller number to lo: screen_index -2 becomes 0, while 3 stays 3. Nothing limits it
// from above, so an index beyond the screens present passes through.
void whole_at_least(Json& out, const char* key, std::int64_t lo) {
    out[key] = std::max(whole_strict(out[key], key), lo);
}

// Moves an outlying number to the nearer bound instead of rejecting it: with 1024 to 65535, 80
// becomes 1024 and 70000 becomes 65535.
void whole_within(Json& out, const char* key, std::int64_t lo, std::int64_t hi) {
    out[key] = clamp_int(whole_strict(out[key], key), lo, hi);
}

// The value's lower-case text when it is one of `allowed`, else `fallback`.
void one_of(Json& out, const char* key, std::initializer_list<const char*> allowed,
            const char* fallback) {
    // Compares in lower case but stores the spelling of the list, so a layout "EN" ends as "en";
    // an unlisted "fr" gives the fallback "es" without an error.
    const std::string text = lower_text(out[key]);
    for (const char* choice : allowed) {
        if (text == choice) {
            out[key] = choice;
            return;
        }
    }
    out[key] = fallback;
}

// Picks out the values that stand for 100 percent before any clamping: without this test a 0 would
// be limited to 60. A true, a non-empty text, an array or an object gives false and goes on to the
// whole-number conversion.
bool counts_as_unset_percent(const Json& value) {
    if (value.is_null()) return true;
    if (value.is_boolean()) return !value.get<bool>();
    if (value.is_string()) return value.get_ref<const std::string&>().empty();
    if (value.is_number()) return value.get<double>() == 0.0;
    return false;
}

}  // namespace

const Json DEFAULT_RUNTIME_SETTINGS = build_defaults();

Json normalize_runtime_settings(const Json& value, const std::vector<std::string>& screens) {
    Json out = DEFAULT_RUNTIME_SETTINGS;
    if (value.is_object()) {
        // The overlay is shallow and does not filter: a given null or wrong type replaces the
        // default, and for converted keys the steps below have to deal with it.
        for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = it.value();
    }
    if (!screens.empty()) {
        const Json& start = out["startup_screen"];
        // Names must match exactly, so "principal" does not find "Principal". is_string() has to
        // come first, since get_ref throws on another type.
        const bool known = start.is_string() &&
                           std::find(screens.begin(), screens.end(),
                                     start.get_ref<const std::string&>()) != screens.end();
        if (!known) out["startup_screen"] = screens.front();
    }

    whole_within(out, "service_port", 1024, 65535);
    whole_at_least(out, "screen_index", 0);
    out["simulation_mode"] = lower_text(out["simulation_mode"]) == "fullscreen" ? "fullscreen" : "windowed";
    whole_at_least(out, "simulation_screen_index", 0);
    whole_within(out, "simulation_window_width", 320, 7680);
    whole_within(out, "simulation_window_height", 240, 4320);
    out["simulation_startup_screen"] =
        lower_text(out["simulation_startup_screen"]) == "runtime_startup" ? "runtime_startup" : "current";
    for (const char* key : {"virtual_keyboard_enabled", "virtual_keyboard_numeric",
                            "virtual_keyboard_alphanumeric"})
        out[key] = truthy(out[key]);
    one_of(out, "virtual_keyboard_layout", {"en", "es"}, "es");
    if (counts_as_unset_percent(out["virtual_keyboard_scale_percent"]))
        out["virtual_keyboard_scale_percent"] = 100;
    else
        whole_within(out, "virtual_keyboard_scale_percent", 60, 140);
    one_of(out, "virtual_keyboard_position", {"auto", "bottom", "center"}, "auto");
    return out;
}

// The text is not checked against a list: " Embedded " gives "embedded", and an empty text stays
// empty instead of becoming "service". Looking up with find adds no key to the record.
std::string comm_mode_of(const Json& settings) {
    if (!settings.is_object()) return "service";
    const auto it = settings.find("comm_mode");
    if (it == settings.end() || !it->is_string()) return "service";
    return to_lower(trimmed(it->get<std::string>()));
}

}  // namespace orva
