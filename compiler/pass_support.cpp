/*
 * Gives the passes references into a loosely shaped payload that they can iterate without testing
 * for absence first. map_at and list_at look a key up through field and pass what they find to
 * as_map or as_list, which return the same value or throw through wrong_shape. Blocks are not
 * copied, so a reference into the payload lives only as long as the payload does.
 */
#include "compiler/pass_support.h"

#include "core/base/errors.h"

namespace orva::compile_detail {
namespace {

// A static value, so the reference handed out for an absent block stays valid after the call.
const Json& empty_map() {
    static const Json value = Json::object();
    return value;
}
const Json& empty_list() {
    static const Json value = Json::array();
    return value;
}

[[noreturn]] void wrong_shape(std::string_view where, const char* expected) {
    throw TypeError("Estructura de proyecto inválida en '" + std::string(where) + "': se esperaba " +
                    expected + ".");
}

}  // namespace

const Json& as_map(const Json& value, std::string_view where) {
    if (value.is_object()) return value;
    if (value.is_null()) return empty_map();
    wrong_shape(where, "un mapa");
}

const Json& as_list(const Json& value, std::string_view where) {
    if (value.is_array()) return value;
    if (value.is_null()) return empty_list();
    wrong_shape(where, "una lista");
}

// A record that is not a map gives nullptr too, and raises nothing.
const Json* field(const Json& record, std::string_view key) {
    if (!record.is_object()) return nullptr;
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return nullptr;
    return &*it;
}

const Json& map_at(const Json& record, std::string_view key, std::string_view where) {
    const Json* value = field(record, key);
    return value ? as_map(*value, where) : empty_map();
}

const Json& list_at(const Json& record, std::string_view key, std::string_view where) {
    const Json* value = field(record, key);
    return value ? as_list(*value, where) : empty_list();
}

std::string text_of(const Json& record, std::string_view key, std::string_view fallback) {
    const Json* value = field(record, key);
    return value ? to_text(*value) : std::string(fallback);
}

}  // namespace orva::compile_detail
