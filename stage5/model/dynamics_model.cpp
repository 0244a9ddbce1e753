#include "stage5/model/dynamics_model.h"

#include <cmath>
#include <cstdint>
#include <string_view>

#include "core/base/coerce.h"
#include "core/base/number_text.h"
#include "core/base/value_format.h"

namespace orva {
namespace {

constexpr std::size_t MAX_STATES = 16;

Json continuous(Json extra) {
    Json section = {{"enabled", false}, {"tag", ""}, {"source_min", 0.0}, {"source_max", 100.0}};
    section.update(extra);
    return section;
}

Json condition(Json extra) {
    Json section = {{"enabled", false}, {"tag", ""}, {"operator", "=="}, {"value", 1}};
    section.update(extra);
    return section;
}

Json default_states() {
    Json states = Json::array();
    const char* labels[] = {"OFF", "ON", "WARNING", "FAULT"};
    for (int i = 0; i < 4; ++i)
        states.push_back({{"value", i}, {"label", labels[i]}, {"image_b64", ""}, {"image_name", ""}});
    return states;
}

Json build_defaults() {
    Json d = Json::object();
    d["move"] = continuous({{"x_from", 0.0}, {"x_to", 100.0}, {"y_from", 0.0}, {"y_to", 0.0}});
    d["size"] = continuous({{"width_from", 100.0}, {"width_to", 200.0}, {"height_from", 40.0}, {"height_to", 40.0}});
    d["fill"] = continuous({{"color_from", "#2d84c6"}, {"color_to", "#ef5350"}, {"interpolate", true}});
    d["level"] = continuous({{"direction", "bottom_to_top"}, {"color", "#2d84c6"}});
    d["outline"] = continuous({{"color_from", "#2ca6ff"}, {"color_to", "#ffcc40"}, {"width_from", 1.0}, {"width_to", 4.0}});
    d["visibility"] = condition({{"target", "object"}, {"invert", false}});
    d["blink"] = condition({{"period_ms", 800}, {"duty_percent", 50}, {"target", "object"}, {"only_when_condition", true}});
    d["general"] = continuous({{"rotation_from", 0.0}, {"rotation_to", 0.0}, {"opacity_from", 100.0},
                               {"opacity_to", 100.0}, {"text_format", ""}});
    d["image_state"] = condition({{"use_current_as_false", true}, {"false_image_b64", ""}, {"false_image_name", ""},
                                  {"true_image_b64", ""}, {"true_image_name", ""}});
    d["image_multistate"] = {{"enabled", false}, {"tag", ""}, {"states", default_states()}};
    return d;
}

// str() of a value as a condition compares it: None for null, else to_text.
std::string text_form(const Json& value) { return value.is_null() ? "None" : to_text(value); }

const Json& field(const Json& section, const char* key) {
    static const Json null_value;
    auto it = section.find(key);
    return it == section.end() ? null_value : *it;
}

template <typename List>
bool in_list(const std::string& word, const List& list) {
    for (const char* item : list)
        if (word == item) return true;
    return false;
}

std::string target_of(const Json& value) {
    const std::string target = to_lower(trimmed(to_text(value)));
    return target == "content" ? "content" : "object";
}

std::string direction_of(const Json& value) {
    std::string direction = to_lower(trimmed(to_text(value)));
    return in_list(direction, LEVEL_DIRECTIONS) ? direction : "bottom_to_top";
}

std::int64_t bounded_whole(const Json& value, double fallback, std::int64_t lo, std::int64_t hi) {
    const double real = std::trunc(_finite(value, fallback));
    if (real <= static_cast<double>(lo)) return lo;
    if (real >= static_cast<double>(hi)) return hi;
    return static_cast<std::int64_t>(real);
}

Json state_value(const Json& stored, std::size_t index) {
    if (const auto number = _to_number(stored)) {
        const double v = *number;
        if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9.2e18) return static_cast<std::int64_t>(v);
        return v;
    }
    std::string text = stored.is_null() ? std::string() : trimmed(to_text(stored));
    if (text.empty()) text = std::to_string(index);
    return text;
}

Json rebuild_state(const Json& entry, std::size_t index) {
    static const Json empty = Json::object();
    const Json& state = entry.is_object() ? entry : empty;
    const Json value = state.contains("value") ? state_value(state["value"], index)
                                               : Json(static_cast<std::int64_t>(index));
    const Json& label = field(state, "label");
    return {{"value", value},
            {"label", truthy(label) ? to_text(label) : to_text(value)},
            {"image_b64", to_text(field(state, "image_b64"))},
            {"image_name", to_text(field(state, "image_name"))}};
}

}  // namespace

const Json& DEFAULT_DYNAMICS() {
    static const Json defaults = build_defaults();
    return defaults;
}

Json default_dynamics() { return DEFAULT_DYNAMICS(); }

double _finite(const Json& value, double fallback) {
    const auto number = _to_number(value);
    return number && std::isfinite(*number) ? *number : fallback;
}

std::optional<double> _to_number(const Json& value) {
    double out = 0.0;
    if (reads_as_real_or_special(value, &out)) return out;
    return std::nullopt;
}

bool _truthy(const Json& value) { return truth_word(value); }

std::string normalize_color(const Json& value) {
    const std::string text = trimmed(to_text(value));
    if (text.size() != 7 || text[0] != '#') return DEFAULT_DYNAMIC_COLOR;
    std::string out = "#";
    for (std::size_t i = 1; i < 7; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') out += c;
        else if (c >= 'a' && c <= 'f') out += c;
        else if (c >= 'A' && c <= 'F') out += static_cast<char>(c - 'A' + 'a');
        else return DEFAULT_DYNAMIC_COLOR;
    }
    return out;
}

Json normalize_dynamics(const Json& data) {
    static const Json empty = Json::object();
    const Json& source = data.is_object() ? data : empty;
    Json out = Json::object();
    for (const char* name : DYNAMICS_SECTIONS) {
        Json section = DEFAULT_DYNAMICS()[name];
        const Json& stored = field(source, name);
        if (stored.is_object()) {
            for (auto it = stored.begin(); it != stored.end(); ++it) section[it.key()] = it.value();
        }
        section["enabled"] = truthy(section["enabled"]);
        section["tag"] = trimmed(to_text(section["tag"]));
        out[name] = std::move(section);
    }
    for (const char* name : {"move", "size", "fill", "level", "outline", "general"}) {
        Json& s = out[name];
        s["source_min"] = _finite(s["source_min"], 0.0);
        s["source_max"] = _finite(s["source_max"], 100.0);
    }
    Json& move = out["move"];
    for (const char* key : {"x_from", "x_to", "y_from", "y_to"}) move[key] = _finite(move[key], 0.0);
    Json& size = out["size"];
    for (const char* key : {"width_from", "width_to", "height_from", "height_to"})
        size[key] = std::max(1.0, _finite(size[key], 1.0));
    for (const char* name : {"fill", "outline"}) {
        Json& s = out[name];
        s["color_from"] = normalize_color(s["color_from"]);
        s["color_to"] = normalize_color(s["color_to"]);
    }
    out["fill"]["interpolate"] = truthy(out["fill"]["interpolate"]);
    Json& level = out["level"];
    level["direction"] = direction_of(level["direction"]);
    level["color"] = normalize_color(level["color"]);
    Json& outline = out["outline"];
    for (const char* key : {"width_from", "width_to"})
        outline[key] = clamp_real(_finite(outline[key], 1.0), 0.0, 20.0);
    for (const char* name : {"visibility", "blink", "image_state"}) {
        Json& s = out[name];
        const std::string op = to_upper(trimmed(to_text(s["operator"])));
        s["operator"] = in_list(op, OPERATORS) ? op : "==";
        s["target"] = target_of(field(s, "target"));
    }
    out["visibility"]["invert"] = truthy(out["visibility"]["invert"]);
    Json& blink = out["blink"];
    blink["period_ms"] = bounded_whole(blink["period_ms"], 800.0, 100, 60000);
    blink["duty_percent"] = bounded_whole(blink["duty_percent"], 50.0, 1, 99);
    blink["only_when_condition"] = truthy(blink["only_when_condition"]);
    Json& image = out["image_state"];
    image["use_current_as_false"] = truthy(image["use_current_as_false"]);
    for (const char* key : {"false_image_b64", "false_image_name", "true_image_b64", "true_image_name"})
        image[key] = to_text(image[key]);
    Json& multi = out["image_multistate"];
    Json states = Json::array();
    const Json& stored_states = multi["states"];
    if (stored_states.is_array()) {
        for (std::size_t i = 0; i < stored_states.size() && i < MAX_STATES; ++i)
            states.push_back(rebuild_state(stored_states[i], i));
    }
    multi["states"] = std::move(states);
    Json& general = out["general"];
    for (const char* key : {"rotation_from", "rotation_to"}) general[key] = _finite(general[key], 0.0);
    for (const char* key : {"opacity_from", "opacity_to"})
        general[key] = clamp_real(_finite(general[key], 0.0), 0.0, 100.0);
    general["text_format"] = to_text(general["text_format"]);
    return out;
}

double ratio(const Json& value, const Json& source_min, const Json& source_max) {
    const auto v = _to_number(value), lo = _to_number(source_min), hi = _to_number(source_max);
    if (!v || !lo || !hi) return 0.0;
    const double span = *hi - *lo;
    if (std::fabs(span) < 1e-12) return 0.0;
    return clamp_real((*v - *lo) / span, 0.0, 1.0);
}

double lerp(double a, double b, double t) { return a + (b - a) * t; }

std::string interpolate_color(const Json& color_a, const Json& color_b, const Json& t_value) {
    const std::string a = normalize_color(color_a), b = normalize_color(color_b);
    const double t = clamp_real(_to_number(t_value).value_or(0.0), 0.0, 1.0);
    static const char* hex = "0123456789abcdef";
    std::string out = "#";
    for (int channel = 0; channel < 3; ++channel) {
        const int ca = std::stoi(a.substr(1 + 2 * channel, 2), nullptr, 16);
        const int cb = std::stoi(b.substr(1 + 2 * channel, 2), nullptr, 16);
        const int v = static_cast<int>(std::nearbyint(lerp(ca, cb, t)));  // ties to even
        out += hex[(v >> 4) & 0xf];
        out += hex[v & 0xf];
    }
    return out;
}

LevelRect level_geometry(const Json& width_value, const Json& height_value, const Json& level_ratio,
                         const Json& direction_value) {
    const double width = std::max(0.0, _finite(width_value, 0.0));
    const double height = std::max(0.0, _finite(height_value, 0.0));
    const double t = clamp_real(_finite(level_ratio, 0.0), 0.0, 1.0);
    const std::string direction = direction_of(direction_value);
    if (direction == "top_to_bottom") return {0, 0, width, height * t};
    if (direction == "left_to_right") return {0, 0, width * t, height};
    if (direction == "right_to_left") return {width - width * t, 0, width * t, height};
    return {0, height - height * t, width, height * t};
}

bool condition_met(const Json& actual, const Json& op_value, const Json& expected) {
    std::string op = to_upper(trimmed(op_value.is_null() ? std::string() : to_text(op_value)));
    if (op.empty()) op = "==";
    if (op == "TRUE") return _truthy(actual);
    if (op == "FALSE") return !_truthy(actual);
    if (op == "NONZERO") {
        const auto a = _to_number(actual);
        return a ? *a != 0.0 : _truthy(actual);
    }
    if (op == "ZERO") {
        const auto a = _to_number(actual);
        return a ? *a == 0.0 : !_truthy(actual);
    }
    const auto a = _to_number(actual), e = _to_number(expected);
    if (a && e) {
        if (op == "==") return *a == *e;
        if (op == "!=") return *a != *e;
        if (op == ">") return *a > *e;
        if (op == ">=") return *a >= *e;
        if (op == "<") return *a < *e;
        if (op == "<=") return *a <= *e;
        return false;
    }
    const int c = text_form(actual).compare(text_form(expected));
    if (op == "==") return c == 0;
    if (op == "!=") return c != 0;
    if (op == ">") return c > 0;
    if (op == ">=") return c >= 0;
    if (op == "<") return c < 0;
    if (op == "<=") return c <= 0;
    return false;
}

const Json* select_multistate_state(const Json& value, const Json& states) {
    if (!states.is_array() || states.empty()) return nullptr;
    const auto number = _to_number(value);
    const std::string text = trimmed(text_form(value));
    for (const Json& state : states) {
        const Json& state_value = state.is_object() ? field(state, "value") : Json();
        const auto other = _to_number(state_value);
        if (number && other) {
            if (std::fabs(*number - *other) <= 1e-9) return &state;
        } else if (trimmed(text_form(state_value)) == text) {
            return &state;
        }
    }
    return &states.front();
}

std::optional<std::string> format_dynamic_text(const Json& templ, const Json& value) {
    const std::string text = templ.is_null() ? std::string() : to_text(templ);
    if (text.empty()) return std::nullopt;
    if (auto filled = fill_value_template(text, value)) return filled;
    const std::string plain = to_text(value);
    std::string out;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text.find("{value}", pos)) != std::string::npos; pos = hit + 7)
        out += text.substr(pos, hit - pos) + plain;
    return out + text.substr(pos);
}

}  // namespace orva
