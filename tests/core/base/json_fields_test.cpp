// find_fields: which field each key finds in a record (the first of a repeated key; none
// for an absent key or a record that is not an object), through a const and a mutable record.
#include "core/base/json_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orva {
namespace {

using namespace std::string_literals;
using Fields = std::vector<std::pair<std::string, Json>>;

// A record with its fields as given, repeated keys included (the reader never makes one).
Json record_of(const Fields& fields) {
    Json record = Json::object();
    auto& object = record.get_ref<Json::object_t&>();
    for (const auto& [key, value] : fields) object.emplace_back(key, value);
    return record;
}

template <typename J>
std::vector<int> found_at(J& record, const std::string_view (&keys)[4]) {
    Json elsewhere;
    J* at[4];
    for (auto& field : at) field = &elsewhere;  // left from an earlier call
    find_fields(record, keys, at);
    std::vector<int> found;
    for (J* field : at) {
        int index = -1;
        if (field && record.is_object()) {
            int i = 0;
            for (auto& entry : record.template get_ref<const Json::object_t&>()) {
                if (&entry.second == field) index = i;
                ++i;
            }
            if (index < 0) index = -2;  // points outside the record
        } else if (field) {
            index = -2;
        }
        found.push_back(index);
    }
    return found;
}

TEST(JsonFields, FindsTheFirstFieldOfEachKey) {
    struct Case {
        const char* name;
        Json record;
        std::string_view keys[4];
        std::vector<int> found;  // index of the field each key finds, -1 for none
    };
    const std::string nul_b("k\0b", 3), nul_c("k\0c", 3);
    const std::string long_key(20, 'a'), long_other = std::string(10, 'a') + "b" + std::string(9, 'a');
    const Case cases[] = {
        {"repeated keys", record_of({{"a", 1}, {"b", 2}, {"a", 3}, {"b", 4}, {"a", 5}}), {"b", "a", "c", ""},
         {1, 0, -1, -1}},
        {"empty key", record_of({{"x", 1}, {"", 2}, {"", 3}}), {"", "x", "xx", " "}, {1, 0, -1, -1}},
        {"shared prefix", record_of({{"ts", 1}, {"ts_iso", 2}, {"ts_iso_", 3}, {"ts_i", 4}}),
         {"ts_iso", "ts", "ts_is", "ts_iso_"}, {1, 0, -1, 2}},
        {"shared length", record_of({{"value_text", 1}, {"value_real", 2}, {"value_text", 3}}),
         {"value_real", "value_text", "value_tex_", "quality"}, {1, 0, -1, -1}},
        {"differ in one byte",
         record_of({{"last_chanGe", 1}, {"condition_activf", 2}, {long_other, 3}, {nul_c, 4}, {"Tag", 5}}),
         {"last_change", "condition_active", long_key, nul_b}, {-1, -1, -1, -1}},
        {"long and odd keys",
         record_of({{"condition_active", 1}, {long_key, 2}, {nul_b, 3}, {"Presión", 4}, {nul_c, 5}}),
         {nul_c, "condition_active", "Presión", long_key}, {4, 0, 3, 1}},
        {"empty record", Json::object(), {"a", "", "b", "c"}, {-1, -1, -1, -1}},
        {"list", Json::array({"a", 1, Json::object({{"a", 1}})}), {"a", "", "0", "1"}, {-1, -1, -1, -1}},
        {"null", Json(), {"a", "", "b", "c"}, {-1, -1, -1, -1}},
        {"text", Json("a"), {"a", "", "b", "c"}, {-1, -1, -1, -1}},
        {"number", Json(1), {"a", "", "b", "c"}, {-1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json& fixed = c.record;
        EXPECT_EQ(found_at(fixed, c.keys), c.found);
        Json mine = c.record;
        EXPECT_EQ(found_at(mine, c.keys), c.found);
    }
}

}  // namespace
}  // namespace orva
