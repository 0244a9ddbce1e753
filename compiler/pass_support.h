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

}  // namespace orva::compile_detail
