// The object dynamics record (the `dynamics` entry of an object's bindings): ten sections
// through which tag values move, size, colour, fill, outline, hide, blink, rotate, fade and
// re-text a screen object and switch its picture. Pure functions on plain values; nothing
// here knows the graphics layer or the tag table.
//
// Record: exactly the sections move, size, fill, level, outline, visibility, blink, general,
// image_state, image_multistate (in this order), each with `enabled` and `tag`. Continuous
// sections (move, size, fill, level, outline, general) carry source_min/source_max and their
// *_from/*_to outputs; condition sections (visibility, blink, image_state) `operator` and
// `value`; image_multistate up to 16 `states` {value, label, image_b64, image_name}.
// Fields the defaults lack survive normalisation inside a section.
#pragma once
#include <array>
#include <optional>
#include <string>

#include "core/base/json.h"

namespace orva {

inline constexpr std::array<const char*, 10> DYNAMICS_SECTIONS{{
    "move", "size", "fill", "level", "outline", "visibility", "blink", "general",
    "image_state", "image_multistate",
}};
inline constexpr std::array<const char*, 10> OPERATORS{{
    "==", "!=", ">", ">=", "<", "<=", "TRUE", "FALSE", "NONZERO", "ZERO",
}};
inline constexpr std::array<const char*, 4> LEVEL_DIRECTIONS{{
    "bottom_to_top", "top_to_bottom", "left_to_right", "right_to_left",
}};
inline constexpr const char* DEFAULT_DYNAMIC_COLOR = "#2d84c6";

const Json& DEFAULT_DYNAMICS();
// A fresh deep copy of the defaults.
Json default_dynamics();

// A complete normalised record from anything (null, partial, malformed); never raises. A
// `dynamics`, section or state entry that is not a key/value record counts as empty.
Json normalize_dynamics(const Json& data);

// "#" and six hex digits in lower case; anything else DEFAULT_DYNAMIC_COLOR.
std::string normalize_color(const Json& value);

// (value - source_min) / (source_max - source_min) clamped to 0..1; 0 when one does not
// convert or the span is below 1e-12 in magnitude. A reversed range is valid.
double ratio(const Json& value, const Json& source_min, const Json& source_max);
inline double dynamic_ratio(const Json& value, const Json& source_min, const Json& source_max) {
    return ratio(value, source_min, source_max);
}

double lerp(double a, double b, double t);
// Each channel blended and rounded half to even; t clamped to 0..1.
std::string interpolate_color(const Json& color_a, const Json& color_b, const Json& t);

struct LevelRect {
    double x = 0, y = 0, width = 0, height = 0;
};
// The filled part of a width x height rectangle, relative to its top-left corner.
LevelRect level_geometry(const Json& width, const Json& height, const Json& level_ratio,
                         const Json& direction = "bottom_to_top");

bool condition_met(const Json& actual, const Json& op, const Json& expected = 1);

// The first state whose value matches (reals within 1e-9, else trimmed texts), else the
// first state; nullptr without states. Points into `states`.
const Json* select_multistate_state(const Json& value, const Json& states);

// The template filled with "{value[:spec]}"; nullopt for an empty template. When filling
// fails, every literal "{value}" is replaced by the value's plain text.
std::optional<std::string> format_dynamic_text(const Json& templ, const Json& value);

// Conversions: a finite real or the fallback; a real (infinities and NaN included) or
// nullopt; the truth of a condition value ("0.0" is true, "off" false).
double _finite(const Json& value, double fallback);
std::optional<double> _to_number(const Json& value);
bool _truthy(const Json& value);

}  // namespace orva
