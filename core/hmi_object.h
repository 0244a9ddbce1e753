// The record of one screen object, its record ids and the per-screen naming rules.
//
// An HmiObject keeps its 52 fields as one JSON record in field order, so values that are
// stored as given keep their exact JSON form (100 stays a whole number, 100.0 a real, a
// text stays text). The repairs of a field happen once, when the object is built; the
// typed getters read leniently (a number or numeric text, else the field's default).
#pragma once
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"

namespace orva {

class HmiObject {
public:
    static constexpr std::size_t FIELD_COUNT = 52;
    // The field names in record order.
    static const std::array<const char*, FIELD_COUNT>& field_names();
    static bool is_field(std::string_view name);
    // The default value of a field (null for `kind`, which has none).
    static const Json& field_default(std::string_view name);

    // An object of the kind with every other field at its default.
    explicit HmiObject(std::string_view kind);
    // Builds from named fields, then repairs. `kind` is required; a key that is not a field
    // raises TypeError; a non-numeric `input_max_length` raises ValueError.
    static HmiObject from_fields(const Json& fields);
    // Keeps only the keys that are field names, then builds as from_fields.
    static HmiObject from_dict(const Json& record);

    // Every field in field order (a deep copy).
    Json to_dict() const { return data_; }
    // The same record, read where it stands (valid while the object lives unchanged).
    const Json& record() const { return data_; }

    // Raw access to a stored field; unknown names raise KeyError.
    const Json& get(std::string_view field) const;
    // Stores the value as given (no repair); unknown names raise KeyError.
    void set(std::string_view field, Json value);
    // The live value of a field for in-place edits of nested records and lists.
    Json& ref(std::string_view field);

    std::string kind() const { return text("kind"); }
    double x() const { return real("x"); }
    double y() const { return real("y"); }
    double width() const { return real("width"); }
    double height() const { return real("height"); }
    std::string object_id() const { return text("object_id"); }
    std::string screen_id() const { return text("screen_id"); }
    std::string name() const { return text("name"); }
    std::string caption() const { return text("text"); }
    std::string color() const { return text("color"); }
    std::string off_color() const { return text("off_color"); }
    std::string appearance() const { return text("appearance"); }
    std::string visual_asset_id() const { return text("visual_asset_id"); }
    double rotation() const { return real("rotation"); }
    double opacity() const { return real("opacity"); }
    bool flip_horizontal() const { return flag("flip_horizontal"); }
    bool flip_vertical() const { return flag("flip_vertical"); }
    std::string font_family() const { return text("font_family"); }
    double font_size() const { return real("font_size"); }
    std::optional<bool> font_bold() const { return tri_state("font_bold"); }
    std::optional<bool> font_italic() const { return tri_state("font_italic"); }
    std::optional<bool> font_underline() const { return tri_state("font_underline"); }
    std::string text_color() const { return text("text_color"); }
    std::string text_align_h() const { return text("text_align_h"); }
    std::string text_align_v() const { return text("text_align_v"); }
    bool word_wrap() const { return flag("word_wrap"); }
    std::string tag() const { return text("tag"); }
    const Json& bindings() const { return get("bindings"); }
    double min_value() const { return real("min_value"); }
    double max_value() const { return real("max_value"); }
    int decimals() const { return static_cast<int>(whole("decimals")); }
    bool input_enabled() const { return flag("input_enabled"); }
    std::string input_mode() const { return text("input_mode"); }
    int input_max_length() const { return static_cast<int>(whole("input_max_length")); }
    bool input_password() const { return flag("input_password"); }
    const Json& events() const { return get("events"); }
    // The action list of one event ("on_click", ...); an empty list when it is not a list.
    const Json& event_actions(std::string_view event) const;
    const Json& image_b64() const { return get("image_b64"); }
    const Json& shape_points() const { return get("shape_points"); }
    std::int64_t shape_sides() const { return whole("shape_sides"); }
    double line_width() const { return real("line_width"); }
    std::string line_style() const { return text("line_style"); }
    bool shape_fill() const { return flag("shape_fill"); }
    bool shape_border() const { return flag("shape_border"); }
    std::string shape_border_color() const { return text("shape_border_color"); }
    double shape_corner_radius() const { return real("shape_corner_radius"); }
    bool shape_bit_lamp() const { return flag("shape_bit_lamp"); }
    bool bit_switch_show_text() const { return flag("bit_switch_show_text"); }
    bool button_show_text() const { return flag("button_show_text"); }
    std::string button_pressed_color() const { return text("button_pressed_color"); }
    double z() const { return real("z"); }
    bool locked() const { return flag("locked"); }
    std::string group_id() const { return text("group_id"); }

    // Lenient typed reads of any field: text form; real (numbers and numeric text, else the
    // field's default); whole number (truncated); truth value.
    std::string text(std::string_view field) const;
    double real(std::string_view field) const;
    std::int64_t whole(std::string_view field) const;
    bool flag(std::string_view field) const;
    std::optional<bool> tri_state(std::string_view field) const;

private:
    HmiObject() = default;
    void repair();
    std::size_t index_of(std::string_view field) const;

    Json data_;
};

// Object id: the prefix upper-cased ("OBJ" when empty), "_" and 12 upper-case hex digits.
std::string new_id(std::string_view prefix = "OBJ");
// Screen id: "SCREEN_" and 12 upper-case hex digits.
std::string new_screen_id();

// The base name of a kind: the table's name for the built-in kinds, else the kind split at
// every run of non-alphanumeric ASCII characters, each piece capitalised, joined.
std::string object_name_base(std::string_view kind);
// A name unused among `names_in_use` (trimmed, compared without case): the preferred
// name (or the kind's base name) as it is, else the base with the next free number.
std::string unique_object_name(const std::vector<std::string>& names_in_use, std::string_view kind,
                               std::string_view preferred = {});

// The names in use of one screen, kept folded, for naming many objects one after another
// (unique answers what unique_object_name answers for the names added so far).
class ObjectNames {
public:
    void add(std::string_view name);
    std::string unique(std::string_view kind, std::string_view preferred = {}) const;

private:
    std::set<QString> used_;
};

}  // namespace orva
