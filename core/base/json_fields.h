// Fields of a JSON record read where they stand: one by its key, or several in one pass
// over the keys.
#pragma once
#include <cstddef>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/base/json.h"

namespace orva {

// The field `key` of `record`; null when it has none or `record` is not an object.
inline const Json* json_field(const Json& record, const char* key) {
    if (!record.is_object()) return nullptr;
    const auto it = record.find(key);
    return it != record.end() ? &*it : nullptr;
}

// The field `key` of `record`, or `fallback` when json_field finds none.
inline const Json& json_field_or(const Json& record, const char* key, const Json& fallback) {
    const Json* field = json_field(record, key);
    return field ? *field : fallback;
}

namespace json_detail {

// Each field against each key in turn (unrolled, so that the sizes and texts of a constant
// key list fold into the comparisons); the first key it matches takes it unless it has one.
template <typename J, std::size_t N, std::size_t... I>
inline void find_fields_in(J& record, const std::string_view (&keys)[N], J* (&at)[N], std::index_sequence<I...>) {
    using Object = std::conditional_t<std::is_const_v<J>, const Json::object_t, Json::object_t>;
    Object* object = record.template get_ptr<Object*>();
    if (!object) return;
    for (auto& field : *object) {
        const std::size_t size = field.first.size();
        const char* data = field.first.data();
        (void)((size == keys[I].size() && (size == 0 || std::memcmp(data, keys[I].data(), size) == 0) &&
                (at[I] || (at[I] = &field.second))) ||
               ...);
    }
}

}  // namespace json_detail

// Points at[i] at the field of `record` named keys[i], null when it has none or is not an
// object; of a repeated key the first counts, as find gives it. The keys are distinct.
// J is Json or const Json (a caller may move the fields out of a record of its own).
template <typename J, std::size_t N>
inline void find_fields(J& record, const std::string_view (&keys)[N], J* (&at)[N]) {
    static_assert(std::is_same_v<std::remove_const_t<J>, Json>, "a Json record");
    for (auto& field : at) field = nullptr;
    json_detail::find_fields_in(record, keys, at, std::make_index_sequence<N>());
}

}  // namespace orva
