// Small helpers for tests of JSON records.
#pragma once
#include <regex>
#include <string>
#include <vector>

#include "core/base/json.h"

namespace orva::test {

// A record from JSON text (our reader, so NaN/Infinity tokens work).
inline Json J(const char* text) { return parse_json(text); }

// The keys of a record in their stored order.
inline std::vector<std::string> keys_of(const Json& record) {
    std::vector<std::string> out;
    for (const auto& [key, value] : record.items()) out.push_back(key);
    return out;
}

// True for text of the form PREFIX_ followed by `digits` upper-case hex digits.
inline bool has_prefix_id(const Json& value, const std::string& prefix, int digits = 10) {
    return value.is_string() &&
           std::regex_match(value.get<std::string>(),
                            std::regex(prefix + "_[0-9A-F]{" + std::to_string(digits) + "}"));
}

}  // namespace orva::test
