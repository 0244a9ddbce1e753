// The record of one screen: its size, look and its objects as plain records.
//
// Plain record fields, in this order: name, width, height, screen_id, screen_type,
// background, background_mode, background_color2, background_image_b64,
// background_image_fit, background_opacity, objects. The colours and the image are kept
// as stored; the objects are not checked here (HmiObject::from_dict builds them).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/json.h"

namespace orva {

struct Screen {
    std::string name;
    std::int64_t width = 1280;
    std::int64_t height = 720;
    std::string screen_id;
    std::string screen_type = "normal";  // "normal" or "popup"
    Json background = "#10151a";
    std::string background_mode = "color";  // "color", "gradient" or "image"
    Json background_color2 = "#081018";
    Json background_image_b64 = nullptr;
    std::string background_image_fit = "fill";  // "fill", "fit", "stretch", "center", "tile"
    double background_opacity = 1.0;
    std::vector<Json> objects;

    // Gives a new screen id when `screen_id` is empty and repairs `screen_type`.
    explicit Screen(std::string name, std::string screen_id = {}, std::string screen_type = "normal");

    // Applies the construction repairs again (after fields were set directly).
    void repair();
    bool is_popup() const { return screen_type == "popup"; }

    Json to_dict() const;
    // Reads a stored record; unknown keys are dropped. A `width`, `height` or
    // `background_opacity` that is not numeric raises ValueError; a record that is not a
    // map, or `objects` that is not a list, raises TypeError.
    static Screen from_dict(const Json& record);
    // The same, taking the object list and the picture out of the record (left null).
    static Screen from_dict(Json&& record);
    // The same checks, leaving the object list and the picture empty (checking a document).
    static Screen checked_fields(const Json& record);
};

}  // namespace orva
