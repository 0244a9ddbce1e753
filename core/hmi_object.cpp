/*
 * Keeps each screen object as one JSON record holding every known field in a fixed order, and
 * finds free display names for objects. Building an object, from a kind alone or from a given
 * record, lays the fields out in table order and ends in repair, which normalises many of them.
 * Reads and writes then turn a field name into its position through a hashed index and go straight
 * to that entry. Writes don't repair again, so the typed readers convert whatever is stored.
 * Naming works apart from the records: it compares case-folded names and counts up until one is
 * free.
 */
#include "core/hmi_object.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>
#include <utility>

#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/ids.h"
#include "core/base/strings.h"

namespace orva {
namespace {

// The JSON type of the fallback matters: real and whole use it for unreadable values only when it
// is a number, and otherwise answer 0.
struct Field {
    const char* name;
    Json fallback;
};

Json default_events() {
    return Json{{"on_click", Json::array()}, {"on_press", Json::array()}, {"on_release", Json::array()}};
}

// Field order and defaults. Geometry defaults are whole numbers, the other reals are reals.
const std::vector<Field>& fields() {
    // A field's position here is its position in every record, and get, ref and the index rely on
    // that. The number of rows must agree with FIELD_COUNT, because loops bounded by it read this
    // table by position.
    static const std::vector<Field> table = {
        {"kind", nullptr},
        {"x", 100},
        {"y", 100},
        {"width", 140},
        {"height", 60},
        {"object_id", ""},
        {"screen_id", ""},
        {"name", ""},
        {"text", ""},
        {"color", "#2d84c6"},
        {"off_color", "#4a535c"},
        {"appearance", "default"},
        {"visual_asset_id", ""},
        {"rotation", 0.0},
        {"opacity", 1.0},
        {"flip_horizontal", false},
        {"flip_vertical", false},
        {"font_family", ""},
        {"font_size", 0.0},
        {"font_bold", nullptr},
        {"font_italic", nullptr},
        {"font_underline", nullptr},
        {"text_color", ""},
        {"text_align_h", ""},
        {"text_align_v", ""},
        {"word_wrap", false},
        {"tag", ""},
        {"bindings", Json::object()},
        {"min_value", 0.0},
        {"max_value", 100.0},
        {"decimals", 1},
        {"input_enabled", true},
        {"input_mode", "inherit"},
        {"input_max_length", 64},
        {"input_password", false},
        {"events", default_events()},
        {"image_b64", nullptr},
        {"shape_points", Json::array()},
        {"shape_sides", 5},
        {"line_width", 3.0},
        {"line_style", "solid"},
        {"shape_fill", true},
        {"shape_border", true},
        {"shape_border_color", ""},
        {"shape_corner_radius", 0.0},
        {"shape_bit_lamp", false},
        {"bit_switch_show_text", true},
        {"button_show_text", true},
        {"button_pressed_color", ""},
        {"z", 10.0},
        {"locked", false},
        {"group_id", ""},
    };
    return table;
}

const std::array<const char*, HmiObject::FIELD_COUNT>& names_table() {
    static const auto names = [] {
        std::array<const char*, HmiObject::FIELD_COUNT> out{};
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = fields()[i].name;
        return out;
    }();
    return names;
}

// Field lookups run on every paint: a 256-slot table keyed on the length and the first and
// last letters, each slot listing the few fields that share it (checked by comparison).
class FieldIndex {
public:
    // Stores table positions, not names, in the slots. A slot has room for 8, so no more than 8
    // field names may share one hash; check this when adding a field.
    FieldIndex() {
        const auto& table = fields();
        for (std::size_t i = 0; i < table.size(); ++i) {
            Slot& slot = slots_[slot_of(table[i].name)];
            slot.fields[slot.count++] = static_cast<std::uint8_t>(i);
        }
    }
    std::optional<std::size_t> find(std::string_view name) const {
        // front and back in slot_of are undefined on an empty name.
        if (name.empty()) return std::nullopt;
        const Slot& slot = slots_[slot_of(name)];
        for (std::uint8_t k = 0; k < slot.count; ++k) {
            const std::size_t i = slot.fields[k];
            // Different names can share a slot, so the hash alone proves nothing: "min_value" and
            // "max_value" agree in length, first and last letter and both land in slot 157.
            if (name == fields()[i].name) return i;
        }
        return std::nullopt;
    }

private:
    // Enough for the worst slot of the 52 names.
    struct Slot {
        std::uint8_t count = 0;
        std::array<std::uint8_t, 8> fields{};
    };
    // The mask keeps the sum within the 256 slots. For "x" it is 1*37 + 120*5 + 120*3 = 997, and
    // 997 & 0xFF is 229.
    static std::size_t slot_of(std::string_view name) {
        const auto first = static_cast<unsigned char>(name.front());
        const auto last = static_cast<unsigned char>(name.back());
        return (name.size() * 37 + first * 5 + last * 3) & 0xFF;
    }
    std::array<Slot, 256> slots_{};
};

// The index is built on the first call, which builds the field table first if needed, so neither
// depends on the order in which globals are initialised.
std::optional<std::size_t> find_field(std::string_view name) {
    static const FieldIndex index;
    return index.find(name);
}

KeyError unknown_field(std::string_view name) {
    return KeyError("'" + std::string(name) + "'");
}

// A trimmed, lower-cased word kept when it is one of `allowed`, else `fallback`.
std::string choice(const Json& value, std::initializer_list<const char*> allowed, const char* fallback,
                   bool trim) {
    std::string word = lower_text(value);
    // Trimming is up to the caller: repair asks for it for alignments and line style, but not for
    // input_mode.
    if (trim) word = trimmed(word);
    for (const char* option : allowed)
        if (word == option) return word;
    return fallback;
}

// Most rows equal what object_name_base would build by splitting the kind. Only "qr" and
// "audit_viewer" differ, which would otherwise become "Qr" and "AuditViewer".
const std::vector<std::pair<const char*, const char*>>& kind_name_bases() {
    static const std::vector<std::pair<const char*, const char*>> table = {
        {"button", "Button"},
        {"bit_switch", "BitSwitch"},
        {"numeric_input", "NumericInput"},
        {"text_input", "TextInput"},
        {"numeric_display", "NumericDisplay"},
        {"text", "Text"},
        {"word_indicator", "WordIndicator"},
        {"slider", "Slider"},
        {"trend", "Trend"},
        {"bar", "Bar"},
        {"gauge", "Gauge"},
        {"pipe", "Pipe"},
        {"valve", "Valve"},
        {"pump", "Pump"},
        {"tank", "Tank"},
        {"alarm_viewer", "AlarmViewer"},
        {"historical_trend", "HistoricalTrend"},
        {"data_table", "DataTable"},
        {"audit_viewer", "AuditTrailViewer"},
        {"image", "Image"},
        {"qr", "QR"},
    };
    return table;
}

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Full case folding as far as names need it: upper-casing first expands "ß" to "SS" and the
// ligatures to their letters, which simple folding alone leaves alone.
QString fold(const QString& text) { return text.toUpper().toCaseFolded(); }

bool is_identifier(const std::string& text) {
    if (text.empty()) return false;
    const char first = text.front();
    if (!(first == '_' || (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c == '_' || is_ascii_alnum(c); });
}

// Decimal text plus one, without a width limit ("099" -> "100").
std::string increment_decimal(std::string digits) {
    // The carry moves from the right: "199" turns both nines into 0, raises the 1 and gives "200".
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return digits;
        }
        *it = '0';
    }
    // Reached when every digit was a 9 and is now 0, so one more digit is needed: "99" gives
    // "100".
    return "1" + digits;
}

std::string strip_leading_zeros(const std::string& digits) {
    const auto first = digits.find_first_not_of('0');
    // Text made of zeros alone keeps one, so there is still a digit to increment.
    return first == std::string::npos ? "0" : digits.substr(first);
}

}  // namespace

// ---- HmiObject -----------------------------------------------------------------------

const std::array<const char*, HmiObject::FIELD_COUNT>& HmiObject::field_names() { return names_table(); }

bool HmiObject::is_field(std::string_view name) { return find_field(name).has_value(); }

const Json& HmiObject::field_default(std::string_view name) {
    const auto index = find_field(name);
    if (!index) throw unknown_field(name);
    return fields()[*index].fallback;
}

// Appending in table order gives the layout that access by position expects. The kind must be set
// before repair, which derives the id and the name from it.
HmiObject::HmiObject(std::string_view kind) {
    data_ = Json::object();
    auto& entries = data_.get_ref<Json::object_t&>();
    entries.reserve(FIELD_COUNT);
    for (const auto& field : fields()) entries.emplace_back(field.name, field.fallback);
    ref("kind") = std::string(kind);
    repair();
}

// The strict way in: a missing kind or an unknown key throws TypeError. The order of the given
// keys doesn't matter, since values are first sorted by field position and then laid out in table
// order, with defaults filling the gaps.
HmiObject HmiObject::from_fields(const Json& given) {
    if (!given.is_object()) throw TypeError("Un objeto de pantalla debe ser un registro clave/valor.");
    if (!given.contains("kind")) throw TypeError("Falta el campo obligatorio 'kind' del objeto.");
    // Each given value by its field's position, found once per given key.
    std::array<const Json*, FIELD_COUNT> given_at{};
    for (const auto& [key, value] : given.get_ref<const Json::object_t&>()) {
        const auto index = find_field(key);
        if (!index) throw TypeError("Campo de objeto desconocido: '" + key + "'.");
        // If a key occurs twice, its first value wins.
        if (!given_at[*index]) given_at[*index] = &value;
    }
    HmiObject object;
    object.data_ = Json::object();
    auto& entries = object.data_.get_ref<Json::object_t&>();
    entries.reserve(FIELD_COUNT);
    for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
        const Field& field = fields()[i];
        entries.emplace_back(field.name, given_at[i] ? *given_at[i] : field.fallback);
    }
    object.repair();
    return object;
}

// The tolerant way in: unknown keys are dropped before from_fields would refuse them, but a
// missing kind still throws. A record with known keys only is passed on without a copy.
HmiObject HmiObject::from_dict(const Json& record) {
    if (!record.is_object()) throw TypeError("Un objeto de pantalla debe ser un registro clave/valor.");
    bool all_fields = true;
    for (const auto& entry : record.get_ref<const Json::object_t&>())
        if (!is_field(entry.first)) {
            all_fields = false;
            break;
        }
    if (all_fields) return from_fields(record);
    Json known = Json::object();
    for (const auto& [key, value] : record.items())
        if (is_field(key)) known[key] = value;
    return from_fields(known);
}

// Normalises the record in place. Fields not named here, such as the geometry, keep the value they
// were given.
void HmiObject::repair() {
    // Field access by position (every field is present, in field order).
    const auto d = [this](const char* name) -> Json& { return ref(name); };
    const std::string kind_text = to_text(d("kind"));

    // An id or name already present is kept; only a falsy one is generated from the kind.
    if (is_falsy(d("object_id"))) d("object_id") = new_id(kind_text);
    if (is_falsy(d("name"))) d("name") = object_name_base(kind_text);

    // Must become text before the string reference to it is taken below. That reference stays
    // valid while appearance is written, because every field exists and ref adds no entry.
    d("visual_asset_id") = to_text(d("visual_asset_id"));
    std::string appearance = to_text(d("appearance"));
    if (appearance.empty()) appearance = "default";
    const std::string& asset = d("visual_asset_id").get_ref<const std::string&>();
    // The asset takes over only while appearance is "default"; an explicit appearance wins.
    if (appearance == "default" && !asset.empty()) appearance = asset;
    d("appearance") = appearance;

    for (const char* flag_field : {"flip_horizontal", "flip_vertical", "word_wrap"})
        d(flag_field) = truthy(d(flag_field));
    // Null is left alone here because tri_state reports it as "not set", distinct from false.
    for (const char* tri : {"font_bold", "font_italic", "font_underline"})
        if (!d(tri).is_null()) d(tri) = truthy(d(tri));

    d("font_family") = trimmed(to_text(d("font_family")));
    d("font_size") = clamp_real(finite_real(d("font_size")).value_or(0.0), 0.0, 240.0);
    d("text_color") = trimmed(to_text(d("text_color")));
    d("text_align_h") = choice(d("text_align_h"), {"left", "right", "center"}, "", true);
    d("text_align_v") = choice(d("text_align_v"), {"top", "bottom", "center"}, "", true);

    {
        // Whole number from a number or numeric text (a real is truncated); else 0.
        std::int64_t decimals = 0;
        // Clamping before the cast keeps a huge real from overflowing the integer. The limits lie
        // one step outside the final range: 1e30 becomes 13 and then 12, 3.9 becomes 3, and -0.5
        // truncates to 0.
        if (auto real_value = finite_real(d("decimals"))) decimals = static_cast<std::int64_t>(
            std::trunc(clamp_real(*real_value, -1.0, 13.0)));
        d("decimals") = clamp_int(decimals, 0, 12);
    }

    d("input_mode") = choice(d("input_mode"), {"none", "inherit", "numeric", "alphanumeric"}, "inherit", false);
    {
        const Json& length = d("input_max_length");
        const std::int64_t value = is_falsy(length) ? 64 : whole_strict(length, "input_max_length");
        // Zero means the default 64 rather than the lower limit; -5 gives 1 and 9000 gives 4096.
        d("input_max_length") = clamp_int(value == 0 ? 64 : value, 1, 4096);
    }

    {
        const double width = finite_real(d("line_width")).value_or(0.0);
        // Zero or an unreadable width gives the default 3, while other values are pulled into the
        // range: 0.2 becomes 0.5 and 80 becomes 50.
        d("line_width") = width == 0.0 ? 3.0 : clamp_real(width, 0.5, 50.0);
    }
    d("line_style") = choice(d("line_style"), {"solid", "dash", "dot", "dashdot"}, "solid", true);

    // Events that aren't an object are replaced whole. Present keys keep their value even when it
    // isn't a list; event_actions copes with that on reading.
    Json& events = d("events");
    if (!events.is_object()) events = Json::object();
    for (const char* key : {"on_click", "on_press", "on_release"})
        if (!events.contains(key)) events[key] = Json::array();
}

std::size_t HmiObject::index_of(std::string_view field) const {
    const auto index = find_field(field);
    if (!index) throw unknown_field(field);
    return *index;
}

// Normally one hash and one position check. The name comparison guards against a record out of
// table order, for which the search by key takes over. An unknown field throws KeyError.
const Json& HmiObject::get(std::string_view field) const {
    const std::size_t i = index_of(field);
    // The record holds every field in field order; its i-th entry is the field.
    const auto& entries = data_.get_ref<const Json::object_t&>();
    if (i < entries.size()) {
        const auto& entry = *(entries.begin() + static_cast<std::ptrdiff_t>(i));
        if (entry.first == fields()[i].name) return entry.second;
    }
    return data_.at(fields()[i].name);
}

// Stores the value as it comes, without repair's ranges or conversions.
void HmiObject::set(std::string_view field, Json value) { ref(field) = std::move(value); }

Json& HmiObject::ref(std::string_view field) {
    const std::size_t i = index_of(field);
    auto& entries = data_.get_ref<Json::object_t&>();
    if (i < entries.size()) {
        auto& entry = *(entries.begin() + static_cast<std::ptrdiff_t>(i));
        if (entry.first == fields()[i].name) return entry.second;
    }
    // Unlike get, which throws here, this adds an entry for a field the record lacks.
    return data_[fields()[i].name];
}

// The result is a reference, so the empty list is static and outlives the call. An unknown event,
// or one whose value isn't a list, gives that list.
const Json& HmiObject::event_actions(std::string_view event) const {
    static const Json empty = Json::array();
    const Json& all = events();
    if (!all.is_object()) return empty;
    auto it = all.find(std::string(event));
    return it != all.end() && it->is_array() ? *it : empty;
}

std::string HmiObject::text(std::string_view field) const { return to_text(get(field)); }

// An unreadable value gives the field's default: a bad max_value reads as 100.
double HmiObject::real(std::string_view field) const {
    double out = 0.0;
    if (reads_as_real(get(field), &out)) return out;
    const Json& fallback = field_default(field);
    return fallback.is_number() ? fallback.get<double>() : 0.0;
}

std::int64_t HmiObject::whole(std::string_view field) const {
    const Json& value = get(field);
    const Json& fallback = field_default(field);
    const std::int64_t fallback_whole = fallback.is_number() ? fallback.get<std::int64_t>() : 0;
    // Integers skip the detour through double, which can't hold every whole number above 2^53.
    if (value.is_number_integer() || value.is_boolean()) return safe_int(value, fallback_whole);
    double out = 0.0;
    // The bound lies just under the largest 64-bit integer, about 9.22e18, so the cast below stays
    // defined. Within it 12.7 gives 12 and -12.7 gives -12.
    if (!reads_as_real(value, &out) || !std::isfinite(out) || std::fabs(out) >= 9.2e18) return fallback_whole;
    return static_cast<std::int64_t>(std::trunc(out));
}

bool HmiObject::flag(std::string_view field) const { return truthy(get(field)); }

std::optional<bool> HmiObject::tri_state(std::string_view field) const {
    const Json& value = get(field);
    if (value.is_null()) return std::nullopt;
    return truthy(value);
}

// ---- ids and names ---------------------------------------------------------------------

std::string new_id(std::string_view prefix) { return new_prefixed_id(prefix.empty() ? "OBJ" : prefix, 12); }

std::string new_screen_id() { return new_prefixed_id("SCREEN", 12); }

// Kinds outside the table are split at every byte that isn't an ASCII letter or digit, and each
// piece gets a capital first letter: "my_pump-2" becomes "MyPump2".
std::string object_name_base(std::string_view kind) {
    const std::string_view key = kind.empty() ? std::string_view("object") : kind;
    for (const auto& [table_kind, base] : kind_name_bases())
        if (key == table_kind) return base;
    std::string out;
    std::string piece;
    auto flush = [&] {
        if (piece.empty()) return;
        if (piece[0] >= 'a' && piece[0] <= 'z') piece[0] = static_cast<char>(piece[0] - 'a' + 'A');
        out += piece;
        piece.clear();
    };
    for (char c : key) {
        if (is_ascii_alnum(c)) piece += c;
        else flush();
    }
    // The last piece has no separator after it to flush it.
    flush();
    // A kind without a single letter or digit, such as "__", leaves nothing to join.
    return out.empty() ? "Object" : out;
}

std::string unique_object_name(const std::vector<std::string>& names_in_use, std::string_view kind,
                               std::string_view preferred) {
    ObjectNames names;
    for (const auto& name : names_in_use) names.add(name);
    return names.unique(kind, preferred);
}

// Names are stored trimmed and folded, so "Pump" and " PUMP " count as one. Blank names reserve
// nothing.
void ObjectNames::add(std::string_view name) {
    const QString clean = qs(name).trimmed();
    if (!clean.isEmpty()) used_.insert(fold(clean));
}

// Only proposes a name and doesn't reserve it: a caller naming several objects must add each
// result before asking again, or it gets the same name twice.
std::string ObjectNames::unique(std::string_view kind, std::string_view preferred) const {
    const auto taken = [&](const std::string& candidate) { return used_.count(fold(qs(candidate))) > 0; };

    std::string base = trimmed(preferred);
    if (base.empty()) base = object_name_base(kind);
    if (!taken(base)) return base;

    // A trailing run of ASCII digits, optionally after blanks, continues its number.
    std::string stem = base;
    std::string number = "2";
    // Walking back bytewise is fine in UTF-8, where the bytes of a multi-byte letter never look
    // like ASCII digits.
    std::size_t digits_start = base.size();
    while (digits_start > 0 && base[digits_start - 1] >= '0' && base[digits_start - 1] <= '9') --digits_start;
    if (digits_start < base.size()) {
        const QString before = qs(std::string_view(base).substr(0, digits_start));
        QString stem_text = before;
        while (!stem_text.isEmpty() && stem_text.back().isSpace()) stem_text.chop(1);
        // A name made of digits alone keeps them as its stem and starts at 2: "12" leads to "12
        // 2".
        if (!stem_text.isEmpty()) {
            stem = u8(stem_text);
            // Leading zeros are not carried on: "Pump 09" gives the stem "Pump" and the number 10.
            number = increment_decimal(strip_leading_zeros(base.substr(digits_start)));
        }
    }

    const char last = stem.empty() ? '\0' : stem.back();
    // An identifier-like stem stays one word, so "Pump" leads to "Pump2", and "Pump 09" to
    // "Pump10" without its blank. A stem with a blank or a non-ASCII letter gets a space: "Main
    // pump 3" leads to "Main pump 4".
    const std::string separator = (last == '_' || last == '-' || is_identifier(stem)) ? "" : " ";
    // Ends because each round tries a new number against a finite set, and counting in text can't
    // overflow.
    for (;; number = increment_decimal(number)) {
        std::string candidate = stem + separator + number;
        if (!taken(candidate)) return candidate;
    }
}

}  // namespace orva
