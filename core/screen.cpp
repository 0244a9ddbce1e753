/*
 * Builds a screen from its stored record and turns it back into one. One reader serves three entry
 * points, which differ only in what becomes of the object list and the picture: copied, moved out
 * of the record, or left empty. Their checks are the same, so a record that passes the checking
 * form also passes the other two. The constructor runs the id and type repairs, so a screen read
 * from a record without an id leaves here with a new one.
 */
#include "core/screen.h"

#include <cmath>
#include <iterator>
#include <utility>

#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/hmi_object.h"

namespace orva {
namespace {

// The stored value, or `fallback` when the key is missing or null.
Json stored(const Json& record, const char* key, Json fallback) {
    auto it = record.find(key);
    return it == record.end() || it->is_null() ? fallback : *it;
}

}  // namespace

Screen::Screen(std::string name_, std::string screen_id_, std::string screen_type_)
    : name(std::move(name_)), screen_id(std::move(screen_id_)), screen_type(std::move(screen_type_)) {
    repair();
}

void Screen::repair() {
    if (screen_id.empty()) screen_id = new_screen_id();
    // Any type other than "popup" in some letter case becomes "normal", so is_popup can compare
    // with a single spelling.
    screen_type = to_lower(screen_type) == "popup" ? "popup" : "normal";
}

Json Screen::to_dict() const {
    Json out = json_object(12);
    out["name"] = name;
    out["width"] = width;
    out["height"] = height;
    out["screen_id"] = screen_id;
    out["screen_type"] = screen_type;
    out["background"] = background;
    out["background_mode"] = background_mode;
    out["background_color2"] = background_color2;
    out["background_image_b64"] = background_image_b64;
    out["background_image_fit"] = background_image_fit;
    out["background_opacity"] = background_opacity;
    Json list = Json::array();
    // The list is filled through its underlying array, which copies the objects in one pass.
    list.get_ref<Json::array_t&>().assign(objects.begin(), objects.end());
    out["objects"] = std::move(list);
    return out;
}

namespace {

enum class Lists { Copy, Take, Skip };

// The fields of a screen record; the object list and the picture are copied, moved out of
// the record (which is `take` itself) or left empty.
Screen screen_from_record(const Json& record, Json* take, Lists lists) {
    if (!record.is_object()) throw TypeError("Una pantalla debe ser un registro clave/valor.");

    const std::string name = to_text(stored(record, "name", "Pantalla"));
    std::string type = to_text(stored(record, "screen_type", "normal"));
    if (type.empty()) type = "normal";
    Screen screen(name, to_text(stored(record, "screen_id", "")), type);

    // value() falls back only when the key is missing, so a stored null reaches whole_strict
    // instead of turning into 1280. The colours keep a stored null for the same reason.
    screen.width = whole_strict(record.value("width", Json(1280)), "width");
    screen.height = whole_strict(record.value("height", Json(720)), "height");
    screen.background = record.value("background", Json("#10151a"));
    screen.background_mode = lower_text(stored(record, "background_mode", "color"));
    screen.background_color2 = record.value("background_color2", Json("#081018"));
    if (lists == Lists::Take && record.contains("background_image_b64"))
        screen.background_image_b64 = std::move((*take)["background_image_b64"]);
    else if (lists == Lists::Copy)
        screen.background_image_b64 = record.value("background_image_b64", Json(nullptr));
    screen.background_image_fit = lower_text(stored(record, "background_image_fit", "fill"));

    const Json opacity = record.value("background_opacity", Json(1.0));
    double value = 1.0;
    if (!reads_as_real(opacity, &value)) value = real_strict(opacity, "background_opacity");  // raises
    // An opacity outside the range is pulled in rather than refused: 1.7 gives 1.0 and -0.2 gives
    // 0.0.
    screen.background_opacity = std::isnan(value) ? 1.0 : clamp_real(value, 0.0, 1.0);

    static const Json no_objects = Json::array();
    const auto found = record.find("objects");
    const Json& objects = found == record.end() || found->is_null() ? no_objects : *found;
    if (!objects.is_array()) throw TypeError("Los objetos de una pantalla deben ser una lista.");
    // The list check comes before this move, so a record whose objects are of the wrong kind
    // raises with that value still in place.
    if (lists == Lists::Take && found != record.end() && found->is_array()) {
        auto& list = (*take)["objects"].get_ref<Json::array_t&>();
        screen.objects.assign(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    } else if (lists == Lists::Copy) {
        screen.objects.assign(objects.begin(), objects.end());
    }
    return screen;
}

}  // namespace

Screen Screen::from_dict(const Json& record) { return screen_from_record(record, nullptr, Lists::Copy); }

Screen Screen::from_dict(Json&& record) { return screen_from_record(record, &record, Lists::Take); }

Screen Screen::checked_fields(const Json& record) { return screen_from_record(record, nullptr, Lists::Skip); }

}  // namespace orva
