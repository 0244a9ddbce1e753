// Row and list checks shared by the model normalisers: a row is a key/value record (null
// counts as an empty one), a list field holds a list, and an empty id takes a fresh one.
#pragma once
#include <set>
#include <string>
#include <string_view>

#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/ids.h"
#include "core/base/json.h"

namespace orva {

[[noreturn]] inline void raise_not_record(std::string_view field) {
    throw TypeError("Se esperaba un registro en '" + std::string(field) + "'.");
}

[[noreturn]] inline void raise_not_list(std::string_view field) {
    throw TypeError("Se esperaba una lista en '" + std::string(field) + "'.");
}

// The row itself when it is a record, an empty record for null; anything else raises.
inline Json record_or_empty(const Json& row, std::string_view field) {
    if (row.is_null()) return Json::object();
    if (!row.is_object()) raise_not_record(field);
    return row;
}

// The stored list; null and any other kind raise.
inline const Json& required_list(const Json& value, std::string_view field) {
    if (!value.is_array()) raise_not_list(field);
    return value;
}

// A list argument of the list normalisers: null is an empty list, other kinds raise.
inline Json list_or_empty(const Json& rows, std::string_view field) {
    if (rows.is_null()) return Json::array();
    if (!rows.is_array()) raise_not_list(field);
    return rows;
}

// An id kept as text with its case; an empty or missing one is replaced by a fresh one.
inline std::string id_or_new(const Json& value, std::string_view prefix) {
    if (is_falsy(value)) return new_prefixed_id(prefix, 10);
    return to_text(value);
}

// Trimmed text of an id; empty gives a fresh one.
inline std::string trimmed_id_or_new(const Json& value, std::string_view prefix) {
    std::string id = trimmed(to_text(value));
    if (id.empty()) return new_prefixed_id(prefix, 10);
    return id;
}

// The stored value of `key`, or null when the record lacks it.
inline const Json& field_of(const Json& row, const char* key) {
    static const Json null_value;
    const auto it = row.find(key);
    return it == row.end() ? null_value : *it;
}

// Normalises every row of a list field; a row whose id an earlier row already uses gets a
// fresh id with the given prefix (10 digits).
template <typename Normalize>
Json with_unique_ids(const Json& rows, std::string_view list, const char* id_key,
                     std::string_view prefix, Normalize normalize) {
    Json out = Json::array();
    std::set<std::string> ids;
    for (const auto& row : list_or_empty(rows, list)) {
        Json record = normalize(row);
        while (ids.count(record[id_key].template get<std::string>()))
            record[id_key] = new_prefixed_id(prefix, 10);
        ids.insert(record[id_key].template get<std::string>());
        out.push_back(std::move(record));
    }
    return out;
}

}  // namespace orva
