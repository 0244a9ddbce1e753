// Reading the payload inside the compile passes: blocks of the expected shape (a missing or
// null block is empty, a block of another kind raises TypeError naming where it sits) and
// the text form of fields.
#pragma once
#include <string>
#include <string_view>

#include "core/base/coerce.h"
#include "core/base/json.h"

namespace orva::compile_detail {

// The record itself, when it is a map (null: an empty map); raises TypeError otherwise.
const Json& as_map(const Json& value, std::string_view where);
// The list itself (null: an empty list); raises TypeError otherwise.
const Json& as_list(const Json& value, std::string_view where);
// record[key] as a map or a list; a missing key counts as null.
const Json& map_at(const Json& record, std::string_view key, std::string_view where);
const Json& list_at(const Json& record, std::string_view key, std::string_view where);

// record[key], or nullptr when the key is missing or null.
const Json* field(const Json& record, std::string_view key);
// The text form of record[key] (to_text); `fallback` when the key is missing or null.
std::string text_of(const Json& record, std::string_view key, std::string_view fallback = {});
inline std::string trimmed_of(const Json& record, std::string_view key) {
    return trimmed(text_of(record, key));
}
// A copy of record[key] (null when missing), for a normaliser.
inline Json stored_or_null(const Json& record, std::string_view key) {
    const Json* value = field(record, key);
    return value ? *value : Json();
}

// An object's `name`, else its `object_id`.
inline std::string object_label(const Json& object) {
    std::string label = text_of(object, "name");
    return label.empty() ? text_of(object, "object_id") : label;
}

// Calls visit(screen name, object, shape path) for every object of every screen of the
// payload (a screen or object that is not a map raises TypeError).
template <typename Visit>
void for_each_object(const Json& payload, Visit&& visit) {
    for (const auto& entry : map_at(payload, "screens", "screens").items()) {
        const std::string shape_at = "screens/" + entry.key();
        const Json& objects = list_at(as_map(entry.value(), shape_at), "objects", shape_at + "/objects");
        for (std::size_t i = 0; i < objects.size(); ++i) {
            const std::string obj_at = shape_at + "/objects/" + std::to_string(i);
            visit(entry.key(), as_map(objects[i], obj_at), obj_at);
        }
    }
}

// Calls visit(event name, position from 0, action) for every action of every event list
// of an object.
template <typename Visit>
void for_each_event_action(const Json& object, const std::string& obj_at, Visit&& visit) {
    for (const auto& event : map_at(object, "events", obj_at + "/events").items()) {
        const std::string actions_at = obj_at + "/events/" + event.key();
        const Json& actions = as_list(event.value(), actions_at);
        for (std::size_t n = 0; n < actions.size(); ++n)
            visit(event.key(), n, as_map(actions[n], actions_at + "/" + std::to_string(n)));
    }
}

}  // namespace orva::compile_detail
