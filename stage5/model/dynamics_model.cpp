/*
 * Turns stored dynamics settings into a complete, bounded form and evaluates them against live
 * values. Normalising walks a table of section plans, built once from the defaults, that pairs
 * each default key with a rule; a quick path handles sections shaped exactly like the defaults and
 * a general path merges the others. The evaluation functions keep no state: they take loose JSON
 * values, read numbers through one shared reader, and return a ratio, colour, rectangle, truth
 * value, chosen state or text. They fall back to fixed results on unreadable input, so they also
 * accept settings that were not normalised first.
 */
#include "stage5/model/dynamics_model.h"

#include <cmath>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/base/coerce.h"
#include "core/base/number_text.h"
#include "core/base/value_format.h"

namespace orva {
namespace {

// Ceiling on the states kept for image_multistate; entries after the sixteenth are dropped when
// normalising.
constexpr std::size_t MAX_STATES = 16;

// Base keys come first and `extra` keys follow, since updating an ordered object appends new keys
// and replaces existing ones in place. That order matters: normalize_studio_section compares
// stored keys with the defaults position by position.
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

// The key order written here is the order normalised sections come out in. A key added here
// without a rule in build_plans is kept exactly as stored, as happens with `value` in the
// condition sections.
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

// Linear search returning the first match, or a shared null when the key is missing or the section
// is not an object, so callers need no separate check. The reference points into `section` and
// lasts only as long as it does.
const Json& field(const Json& section, std::string_view key) {
    static const Json null_value;
    if (!section.is_object()) return null_value;
    for (const auto& entry : static_cast<const Json::object_t::Container&>(section.get_ref<const Json::object_t&>()))
        if (entry.first == key) return entry.second;
    return null_value;
}

// Exact comparison: callers must trim and fold the case first, to lower for directions and to
// upper for operators.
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

// Drops the fraction towards zero, then clamps while still a double, so a huge value never reaches
// the integer cast. With the blink duty limits 1 to 99, 50.9 gives 50, 0.5 becomes 0 and then 1,
// and 1e30 gives 99.
std::int64_t bounded_whole(const Json& value, double fallback, std::int64_t lo, std::int64_t hi) {
    const double real = std::trunc(_finite(value, fallback));
    if (real <= static_cast<double>(lo)) return lo;
    if (real >= static_cast<double>(hi)) return hi;
    return static_cast<std::int64_t>(real);
}

// A numeric value becomes an integer when it is whole, so 2.0 is stored as 2; fractions stay
// doubles. Text is trimmed, and when nothing is left the state's position stands in as text, such
// as "2" for index 2.
Json state_value(const Json& stored, std::size_t index) {
    if (const auto number = _to_number(stored)) {
        const double v = *number;
        // The limit lies just under 2^63 (about 9.223e18), which keeps the cast within the range
        // of int64; larger values remain doubles.
        if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9.2e18) return static_cast<std::int64_t>(v);
        return v;
    }
    std::string text = stored.is_null() ? std::string() : trimmed(to_text(stored));
    if (text.empty()) text = std::to_string(index);
    return text;
}

// Builds a fresh state of exactly four keys, so any other stored key is lost. An entry that is not
// an object is treated as an empty one: at index 3 it gets the integer value 3 and, having no
// label, the text of that value as label.
Json rebuild_state(const Json& entry, std::size_t index) {
    static const Json empty = Json::object();
    const Json& state = entry.is_object() ? entry : empty;
    Json value = state.contains("value") ? state_value(state["value"], index)
                                         : Json(static_cast<std::int64_t>(index));
    const Json& label = field(state, "label");
    // Must be computed before `value` is moved into the result below, because the fallback label
    // is read from it.
    std::string label_text = truthy(label) ? to_text(label) : to_text(value);
    Json out = Json::object();
    // Appending to the underlying container skips the duplicate search of the ordered map's own
    // insertion, so the keys added must be distinct.
    auto& entries = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
    entries.reserve(4);
    entries.emplace_back("value", std::move(value));
    entries.emplace_back("label", std::move(label_text));
    entries.emplace_back("image_b64", to_text(field(state, "image_b64")));
    entries.emplace_back("image_name", to_text(field(state, "image_name")));
    return out;
}

}  // namespace

// Built on the first call and never changed afterwards. The section plans hold pointers into this
// object, so it has to stay at one address for the life of the program.
const Json& DEFAULT_DYNAMICS() {
    static const Json defaults = build_defaults();
    return defaults;
}

// Returns a copy the caller may edit without touching the shared defaults.
Json default_dynamics() { return DEFAULT_DYNAMICS(); }

// Infinity and NaN count as unreadable here, so arithmetic on the result starts from a finite
// number as long as `fallback` is finite.
double _finite(const Json& value, double fallback) {
    const auto number = _to_number(value);
    return number && std::isfinite(*number) ? *number : fallback;
}

// Does not reject infinity or NaN; a caller that needs a finite number uses _finite or checks for
// itself.
std::optional<double> _to_number(const Json& value) {
    double out = 0.0;
    if (reads_as_real_or_special(value, &out)) return out;
    return std::nullopt;
}

bool _truthy(const Json& value) { return truth_word(value); }

// Accepts only '#' and six hex digits after trimming and lowers the letters: "#2D84C6" gives
// "#2d84c6", while "#fff" gives the default colour. interpolate_color cuts out digit pairs without
// checking them, so it depends on this form, and the default colour must have it too.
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

namespace {

// What the normaliser makes of one key of a section.
enum class Rule : unsigned char {
    Keep, Truth, Tag, Finite0, Finite100, AtLeast1, Color, Direction, Width, Operator, Target,
    Period, Duty, Text, States, Opacity,
};

using Entries = Json::object_t::Container;

// trimmed(to_text(v)) without copying a text first.
std::string trimmed_text(const Json& v) {
    return v.is_string() ? trimmed(v.get_ref<const std::string&>()) : trimmed(to_text(v));
}

// Gives a usable value for any input, including the null passed for a key missing everywhere. Most
// rules repair a bad value with a fixed fallback instead of reporting it.
Json apply_rule(Rule rule, const Json& v) {
    switch (rule) {
    case Rule::Keep: return v;
    case Rule::Truth: return truthy(v);
    case Rule::Tag: return trimmed_text(v);
    case Rule::Finite0: return _finite(v, 0.0);
    case Rule::Finite100: return _finite(v, 100.0);
    case Rule::AtLeast1: return std::max(1.0, _finite(v, 1.0));
    case Rule::Color: return normalize_color(v);
    case Rule::Direction: return direction_of(v);
    case Rule::Width: return clamp_real(_finite(v, 1.0), 0.0, 20.0);
    case Rule::Operator: {
        std::string op = to_upper(trimmed_text(v));
        // An unknown operator is stored as "==", whereas condition_met, given one directly,
        // answers false.
        return in_list(op, OPERATORS) ? Json(std::move(op)) : Json("==");
    }
    case Rule::Target: return target_of(v);
    case Rule::Period: return bounded_whole(v, 800.0, 100, 60000);
    case Rule::Duty: return bounded_whole(v, 50.0, 1, 99);
    case Rule::Text: return to_text(v);
    case Rule::States: {
        Json states = Json::array();
        // Anything but an array yields an empty list, for which select_multistate_state returns no
        // state.
        if (v.is_array()) {
            for (std::size_t i = 0; i < v.size() && i < MAX_STATES; ++i) states.push_back(rebuild_state(v[i], i));
        }
        return states;
    }
    case Rule::Opacity: return clamp_real(_finite(v, 0.0), 0.0, 100.0);
    }
    return v;
}

// One section's defaults with the rule of each key, and the ruled keys the defaults lack
// (added at the end when the stored section lacks them too).
struct SectionPlan {
    // `defaults` points into DEFAULT_DYNAMICS and `normalized_entries` into this plan's own
    // `normalized`. Moving a plan keeps both valid, since the object's storage moves along with
    // it, but a copied plan would still point into the one it was copied from.
    std::string name;
    const Entries* defaults;
    std::vector<Rule> default_rules;  // by the defaults' key order
    std::vector<std::pair<std::string, Rule>> extra_rules;
    Json normalized;  // what the defaults themselves normalise to
    const Entries* normalized_entries = nullptr;
};

// Combines the shared rules with those of each section, then lines them up with the default keys
// so that normalising needs no rule lookup for them. `normalized_entries` stays null here;
// build_normalized_plans fills it.
std::vector<SectionPlan> build_plans() {
    const std::vector<std::pair<const char*, Rule>> continuous = {{"source_min", Rule::Finite0}, {"source_max", Rule::Finite100}};
    const std::vector<std::pair<const char*, Rule>> condition = {{"operator", Rule::Operator}, {"target", Rule::Target}};
    auto with = [](std::vector<std::pair<const char*, Rule>> a, const std::vector<std::pair<const char*, Rule>>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Rules belong to a key within its section: `width_from` must be at least 1 in "size" but is
    // limited to 0 to 20 in "outline".
    const std::pair<const char*, std::vector<std::pair<const char*, Rule>>> rules[] = {
        {"move", with(continuous, {{"x_from", Rule::Finite0}, {"x_to", Rule::Finite0}, {"y_from", Rule::Finite0}, {"y_to", Rule::Finite0}})},
        {"size", with(continuous, {{"width_from", Rule::AtLeast1}, {"width_to", Rule::AtLeast1},
                                   {"height_from", Rule::AtLeast1}, {"height_to", Rule::AtLeast1}})},
        {"fill", with(continuous, {{"color_from", Rule::Color}, {"color_to", Rule::Color}, {"interpolate", Rule::Truth}})},
        {"level", with(continuous, {{"direction", Rule::Direction}, {"color", Rule::Color}})},
        {"outline", with(continuous, {{"color_from", Rule::Color}, {"color_to", Rule::Color},
                                      {"width_from", Rule::Width}, {"width_to", Rule::Width}})},
        {"visibility", with(condition, {{"invert", Rule::Truth}})},
        {"blink", with(condition, {{"period_ms", Rule::Period}, {"duty_percent", Rule::Duty},
                                   {"only_when_condition", Rule::Truth}})},
        {"general", with(continuous, {{"rotation_from", Rule::Finite0}, {"rotation_to", Rule::Finite0},
                                      {"opacity_from", Rule::Opacity}, {"opacity_to", Rule::Opacity},
                                      {"text_format", Rule::Text}})},
        {"image_state", with(condition, {{"use_current_as_false", Rule::Truth}, {"false_image_b64", Rule::Text},
                                         {"false_image_name", Rule::Text}, {"true_image_b64", Rule::Text},
                                         {"true_image_name", Rule::Text}})},
        {"image_multistate", {{"states", Rule::States}}},
    };
    std::vector<SectionPlan> plans;
    for (const char* name : DYNAMICS_SECTIONS) {
        SectionPlan plan{name, nullptr, {}, {}, Json()};
        std::vector<std::pair<const char*, Rule>> keyed = {{"enabled", Rule::Truth}, {"tag", Rule::Tag}};
        for (const auto& entry : rules)
            if (std::string_view(entry.first) == name) keyed = with(keyed, entry.second);
        // Each name in DYNAMICS_SECTIONS must exist in build_defaults, because indexing a constant
        // object by a missing key is undefined.
        const Json& defaults = DEFAULT_DYNAMICS()[name];
        plan.defaults = &static_cast<const Entries&>(defaults.get_ref<const Json::object_t&>());
        for (auto it = defaults.begin(); it != defaults.end(); ++it) {
            Rule rule = Rule::Keep;
            for (const auto& [key, r] : keyed)
                if (it.key() == key) rule = r;
            plan.default_rules.push_back(rule);
        }
        // In practice this catches `target` of image_state: the shared condition rules include it,
        // but that section's defaults do not.
        for (const auto& [key, r] : keyed)
            if (!defaults.contains(key)) plan.extra_rules.emplace_back(key, r);
        plans.push_back(std::move(plan));
    }
    return plans;
}

// Where a key of the defaults stands in the stored section: first where the defaults have
// it (the studio's own order), else by a search; stored.size() when missing.
std::size_t stored_index(const Entries& stored, std::size_t hint, const std::string& key) {
    if (hint < stored.size() && stored[hint].first == key) return hint;
    for (std::size_t i = 0; i < stored.size(); ++i)
        if (stored[i].first == key) return i;
    return stored.size();
}

// The entries of an object value.
Entries& entries_in(Json& object) { return static_cast<Entries&>(object.get_ref<Json::object_t&>()); }

const Entries& entries_of(const Json& section) {
    static const Entries none;
    return section.is_object() ? static_cast<const Entries&>(section.get_ref<const Json::object_t&>()) : none;
}

// json_identical, with texts compared in place.
bool same_value(const Json& a, const Json& b) {
    if (a.is_string())
        return b.is_string() && json_detail::same_text(a.get_ref<const std::string&>(), b.get_ref<const std::string&>());
    return json_identical(a, b);
}

// A section in the studio's own form (the defaults' keys, in their order, and no others):
// the normalised defaults, with only the values that differ from the defaults put through
// their rule. False, with `out` left empty, for any other form. Entry by entry into storage
// reserved once costs less than basic_json's copy of a whole section, even when no value differs.
bool normalize_studio_section(const SectionPlan& plan, const Entries& stored, Entries& out) {
    const Entries& defaults = *plan.defaults;
    const Entries& normalized = *plan.normalized_entries;
    if (stored.size() != defaults.size()) return false;
    out.reserve(normalized.size());
    for (std::size_t i = 0; i < defaults.size(); ++i) {
        // A mismatch may appear after some entries were already added, so they are removed before
        // the general path starts over on the same `out`.
        if (!json_detail::same_text(stored[i].first, defaults[i].first)) {
            out.clear();
            return false;
        }
        // Index i means the same key in all three lists, because normalize_section writes the
        // default keys first and in their own order.
        if (same_value(stored[i].second, defaults[i].second)) out.emplace_back(normalized[i]);
        else out.emplace_back(defaults[i].first, apply_rule(plan.default_rules[i], stored[i].second));
    }
    // The tail holds ruled keys the defaults lack. For image_state the nine default entries are
    // followed by `target`; a stored section that already has it counts ten entries and takes the
    // general path.
    for (std::size_t i = defaults.size(); i < normalized.size(); ++i) out.emplace_back(normalized[i]);
    return true;
}

// The section as the defaults with the stored keys over them (stored keys the defaults lack
// follow, in stored order), each key through its rule; ruled keys missing from both come last.
// Without normalised defaults yet (while making them), the defaults go through their rules too.
// `out` starts empty.
void normalize_section(const SectionPlan& plan, const Entries& stored, Entries& out) {
    const Entries& defaults = *plan.defaults;
    const Entries* normalized = plan.normalized_entries;
    if (normalized && normalize_studio_section(plan, stored, out)) return;
    // An upper bound for everything appended below, so the entries never need to be relocated.
    out.reserve(defaults.size() + stored.size() + plan.extra_rules.size());
    // Stored entries taken by a key of the defaults.
    std::vector<char> taken_large;
    // Sections of up to 64 stored entries are tracked on the stack; longer ones use the
    // zero-filled vector.
    char taken_small[64] = {};
    char* taken = taken_small;
    if (stored.size() > sizeof taken_small) {
        taken_large.assign(stored.size(), 0);
        taken = taken_large.data();
    }
    std::size_t taken_count = 0;
    for (std::size_t i = 0; i < defaults.size(); ++i) {
        const std::size_t at = stored_index(stored, i, defaults[i].first);
        const bool found = at < stored.size();
        if (found) {
            taken[at] = 1;
            ++taken_count;
        }
        if (found || !normalized) out.emplace_back(defaults[i].first, apply_rule(plan.default_rules[i], found ? stored[at].second : defaults[i].second));
        else out.emplace_back(defaults[i].first, (*normalized)[i].second);
    }
    if (taken_count < stored.size()) {
        for (std::size_t i = 0; i < stored.size(); ++i) {
            // Already written under its default key; writing it again would duplicate the key,
            // since appending does not check.
            if (taken[i]) continue;
            Rule rule = Rule::Keep;
            // A stored key without any rule is kept unchanged, so unknown settings inside a
            // section survive normalising.
            for (const auto& [key, r] : plan.extra_rules)
                if (key == stored[i].first) rule = r;
            out.emplace_back(stored[i].first, apply_rule(rule, stored[i].second));
        }
    }
    for (const auto& [key, rule] : plan.extra_rules) {
        // The rule applied to null supplies the value: a missing image_state `target` becomes
        // "object".
        if (stored_index(stored, 0, key) == stored.size()) out.emplace_back(key, apply_rule(rule, Json()));
    }
}

std::vector<SectionPlan> build_normalized_plans() {
    std::vector<SectionPlan> plans = build_plans();
    for (SectionPlan& plan : plans) {
        plan.normalized = Json(Json::value_t::object);  // Json(value_t): no initializer-list constructor
        normalize_section(plan, entries_of(DEFAULT_DYNAMICS()[plan.name]), entries_in(plan.normalized));
        // Set only after the call above. While it is null, normalize_section sends the defaults
        // through their rules instead of copying results that do not exist yet.
        plan.normalized_entries = &entries_of(plan.normalized);
    }
    return plans;
}

}  // namespace

// Every planned section appears in the result, in plan order. A missing section, or one that is
// not an object, comes out as its normalised defaults, and data that is not an object gives all
// defaults. Unknown top-level sections are dropped, unlike unknown keys inside a section.
Json normalize_dynamics(const Json& data) {
    static const std::vector<SectionPlan> plans = build_normalized_plans();
    static const Json empty = Json::object();
    const Json& source = data.is_object() ? data : empty;
    Json out(Json::value_t::object);
    Entries& sections = entries_in(out);
    sections.reserve(plans.size());
    const auto& stored = static_cast<const Entries&>(source.get_ref<const Json::object_t&>());
    for (std::size_t i = 0; i < plans.size(); ++i) {
        // Looked for first at the same position (the studio's own order).
        const SectionPlan& plan = plans[i];
        const Entries& section = entries_of(i < stored.size() && json_detail::same_text(stored[i].first, plan.name)
                                                ? stored[i].second
                                                : field(source, plan.name));
        // Made in place: no section value to move and free.
        Json& out_section = sections.emplace_back(std::piecewise_construct, std::forward_as_tuple(plan.name),
                                                  std::forward_as_tuple(Json::value_t::object))
                                .second;
        normalize_section(plan, section, entries_in(out_section));
    }
    return out;
}

// Position of the value within the source range, limited to 0 to 1. A reversed range works because
// both differences change sign: 25 between 100 and 0 gives -75 / -100 = 0.75. An unreadable number
// or a range of practically no width gives 0, which avoids dividing by zero.
double ratio(const Json& value, const Json& source_min, const Json& source_max) {
    const auto v = _to_number(value), lo = _to_number(source_min), hi = _to_number(source_max);
    if (!v || !lo || !hi) return 0.0;
    const double span = *hi - *lo;
    if (std::fabs(span) < 1e-12) return 0.0;
    return clamp_real((*v - *lo) / span, 0.0, 1.0);
}

// Does not limit `t`; outside 0 to 1 it extrapolates, so callers clamp first.
double lerp(double a, double b, double t) { return a + (b - a) * t; }

// Blends red, green and blue separately. Halfway from "#2d84c6" to "#ef5350" the channels are 142,
// 107.5 and 139; the tie rounds to the even 108, giving "#8e6c8b".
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

// Returns offset x, offset y, width and height of the filled part, with y growing downwards. A
// fill that starts at the right or bottom needs its offset moved: 200 by 40 at level 0.25 gives
// {0, 30, 200, 10} for bottom_to_top and {150, 0, 50, 40} for right_to_left.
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

// The four word operators look only at `actual` and are settled first. The symbols compare as
// numbers when both sides read as numbers, otherwise as text. An empty operator means "==", and an
// unknown one is never met.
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
    // Compares character by character, case-sensitive and untrimmed, so "10" sorts before "9 bar".
    // A null takes part as "None".
    const int c = text_form(actual).compare(text_form(expected));
    if (op == "==") return c == 0;
    if (op == "!=") return c != 0;
    if (op == ">") return c > 0;
    if (op == ">=") return c >= 0;
    if (op == "<") return c < 0;
    if (op == "<=") return c <= 0;
    return false;
}

// The first matching state wins, and the first state of the list stands in when none matches. The
// pointer refers into `states`, so it is valid only while that array lives unchanged.
const Json* select_multistate_state(const Json& value, const Json& states) {
    if (!states.is_array() || states.empty()) return nullptr;
    const auto number = _to_number(value);
    const std::string text = trimmed(text_form(value));
    for (const Json& state : states) {
        // May name a temporary copy that lasts just for this pass of the loop, which is why the
        // function returns the address of `state` and not of its value.
        const Json& state_value = state.is_object() ? field(state, "value") : Json();
        const auto other = _to_number(state_value);
        if (number && other) {
            // The tolerance lets computed values match: 0.1 + 0.2 still selects the state for 0.3.
            if (std::fabs(*number - *other) <= 1e-9) return &state;
        } else if (trimmed(text_form(state_value)) == text) {
            return &state;
        }
    }
    return &states.front();
}

// An empty or null template gives no text at all, which callers can tell apart from an empty
// result. When fill_value_template yields nothing, each literal "{value}" is replaced by the plain
// text, so "T={value} C" with 5 becomes "T=5 C".
std::optional<std::string> format_dynamic_text(const Json& templ, const Json& value) {
    const std::string text = templ.is_null() ? std::string() : to_text(templ);
    if (text.empty()) return std::nullopt;
    if (auto filled = fill_value_template(text, value)) return filled;
    const std::string plain = to_text(value);
    std::string out;
    std::size_t pos = 0;
    // Searches the template and not the output, so a value that itself contains "{value}" is not
    // expanded again; 7 is the length of the placeholder.
    for (std::size_t hit; (hit = text.find("{value}", pos)) != std::string::npos; pos = hit + 7)
        out += text.substr(pos, hit - pos) + plain;
    return out + text.substr(pos);
}

}  // namespace orva
