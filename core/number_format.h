// Number text of every numeric display and keypad, and the studio's format painter
// ("Copiar formato" / "Aplicar formato"), which moves an object's look to other objects
// without touching their function.
//
// Format record: the FORMAT_COMMON_FIELDS with the source object's values, then
// `source_kind`, `appearance` ("default" when empty) and `visual_asset_id`.
#pragma once
#include <array>
#include <string>

#include "core/base/json.h"

namespace orva {

class HmiObject;

// The 21 fields that make up an object's look, in record order.
inline constexpr std::array<const char*, 21> FORMAT_COMMON_FIELDS{{
    "color", "off_color", "opacity", "font_family", "font_size", "font_bold", "font_italic",
    "font_underline", "text_color", "text_align_h", "text_align_v", "word_wrap", "line_width",
    "line_style", "shape_fill", "shape_border", "shape_border_color", "shape_corner_radius",
    "button_show_text", "bit_switch_show_text", "button_pressed_color",
}};

// Decimals as a whole number (a real or numeric text is truncated) clamped to 0..maximum;
// empty or unreadable gives 0.
int normalize_decimals(const Json& decimals, int maximum = 12);

// Fixed point with the normalised decimals, "." as mark, no grouping, nearest with ties to
// even on the exact binary value; "nan", "inf", "-inf". Values that do not read as a real
// (numbers, booleans, numeric text) show as their own text.
std::string format_hmi_numeric(const Json& value, const Json& decimals);

// The text a keypad puts in place of the selection on the first key: "," and "." give "0.".
std::string first_numeric_key_text(const std::string& key);

Json capture_object_format(const HmiObject& object);
// Raises TypeError "format payload must be a dict" for a record that is not a map and
// ValueError "incomplete format payload: <fields>" (the object unchanged) when fields are
// missing. Skin and asset are copied only onto an object of the source's kind.
void apply_object_format(HmiObject& object, const Json& format);

}  // namespace orva
