// Recipe model: settings defaults and clamps, recipe and item normalisation (names, ids,
// revisions, item rule with exact-case repeats), wrong kinds that raise, further keys,
// repeated recipe ids and idempotence.
#include "stage5/model/recipe_model.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/base/errors.h"
#include "core/base/json.h"
#include "tests/support/json_helpers.h"

namespace orva {
namespace {

using test::J;

// Generated ids are random, so tests can check only their shape. regex_match must cover the whole
// text: the prefix, then exactly ten upper-case hex digits. "RCP_1" fails, which lets the
// repeated-id test tell a fresh id from a stored one.
bool is_recipe_id(const Json& value) {
    return value.is_string() &&
           std::regex_match(value.get<std::string>(), std::regex("RCP_[0-9A-F]{10}"));
}

TEST(RecipeSettings, DefaultsAndClamps) {
    EXPECT_EQ(normalize_recipe_settings(nullptr), default_recipe_settings());
    EXPECT_EQ(default_recipe_settings(),
              J(R"({"enabled": true, "verify_after_write": true, "verify_timeout_ms": 4000,
                   "inter_item_delay_ms": 50, "stop_on_error": true,
                   "rollback_on_failure": false, "require_confirmation": true})"));
    struct Case {
        const char* key;
        const char* stored;
        const char* expected;
    };
    // A timeout of 0 or null goes back to 4000 before the 250 to 60000 clamp is applied, while the
    // delay takes 0 as a real value and reads null as 0, not as its default of 50. Fractions are
    // cut, so 999.9 gives 999. Flags follow truthiness: the text "false" is not empty and so
    // counts as true.
    const Case cases[] = {
        {"verify_timeout_ms", "100", "250"},
        {"verify_timeout_ms", "100000", "60000"},
        {"verify_timeout_ms", "0", "4000"},
        {"verify_timeout_ms", "null", "4000"},
        {"verify_timeout_ms", "\" 1500 \"", "1500"},
        {"verify_timeout_ms", "999.9", "999"},
        {"inter_item_delay_ms", "0", "0"},
        {"inter_item_delay_ms", "null", "0"},
        {"inter_item_delay_ms", "9000", "5000"},
        {"inter_item_delay_ms", "-10", "0"},
        {"inter_item_delay_ms", "true", "1"},
        {"stop_on_error", "\"false\"", "true"},
        {"rollback_on_failure", "1", "true"},
        {"require_confirmation", "[]", "false"},
        {"enabled", "null", "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.stored);
        // One key per object, so a result can come only from that stored value and not from a
        // neighbouring setting.
        Json stored = Json::object();
        stored[c.key] = J(c.stored);
        EXPECT_EQ(normalize_recipe_settings(stored)[c.key], J(c.expected));
    }
    // The unknown key is written first in the input, yet back() must find it last: known settings
    // come first in a fixed order and further keys follow.
    const Json extra = normalize_recipe_settings(J(R"({"later": "x", "enabled": false})"));
    EXPECT_EQ(extra.back(), "x");
    EXPECT_EQ(normalize_recipe_settings(extra), extra);
}

TEST(RecipeSettings, BadValuesRaise) {
    // Blanks around a number are accepted (" 1500 " above), but a trailing unit as in "5 ms" is
    // not cut off. Null settings mean defaults, while a list or a plain text in their place
    // raises.
    for (const char* text : {R"({"verify_timeout_ms": "rápido"})",
                             R"({"inter_item_delay_ms": "5 ms"})", R"([])", R"("x")"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(normalize_recipe_settings(J(text)), Error);
    }
    // The loop above already requires the throw. This part looks at the message, which has to name
    // the setting at fault.
    try {
        normalize_recipe_settings(J(R"({"verify_timeout_ms": "rápido"})"));
    } catch (const ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("verify_timeout_ms"), std::string::npos);
    }
}

TEST(Recipes, RecipeFieldsAreNormalised) {
    struct Case {
        const char* row;
        const char* key;
        const char* expected;  // JSON text
    };
    // A missing name and an empty one differ: no key gives "Nueva receta", a blank or null value
    // gives "Receta". Names and ids keep their outer blanks, but item tags are trimmed. In the
    // last row the first "A" wins, so its value stays 0 and the later 2 is lost; " a " trims to
    // "a" and is dropped as a repeat, while "A" and "a" are separate tags.
    const Case cases[] = {
        {"{}", "name", "\"Nueva receta\""},
        {"null", "name", "\"Nueva receta\""},
        {R"({"name": ""})", "name", "\"Receta\""},
        {R"({"name": null})", "name", "\"Receta\""},
        {R"({"name": " Pan de maíz "})", "name", "\" Pan de maíz \""},
        {R"({"name": 7})", "name", "\"7\""},
        {R"({"description": null})", "description", "\"\""},
        {R"({"enabled": 0})", "enabled", "false"},
        {R"({"revision": 0})", "revision", "1"},
        {R"({"revision": -4})", "revision", "1"},
        {R"({"revision": 3.7})", "revision", "3"},
        {R"({"revision": "2"})", "revision", "2"},
        {R"({"revision": null})", "revision", "1"},
        {R"({"modified_by": "Íñigo"})", "modified_by", "\"Íñigo\""},
        {R"({"recipe_id": " rcp_Mixed "})", "recipe_id", "\" rcp_Mixed \""},
        {R"({"recipe_id": 12})", "recipe_id", "\"12\""},
        {R"({"items": [{"tag": " A ", "value": 1.5, "extra": 1}]})", "items",
         R"([{"tag": "A", "value": 1.5, "description": ""}])"},
        {R"({"items": [{"tag": "A"}]})", "items", R"([{"tag": "A", "value": 0, "description": ""}])"},
        {R"({"items": [{"tag": "A", "value": null}]})", "items",
         R"([{"tag": "A", "value": null, "description": ""}])"},
        {R"({"items": [null, {"tag": "Válvula", "value": "abierta"}]})", "items",
         R"([{"tag": "Válvula", "value": "abierta", "description": ""}])"},
        {R"({"items": [{"tag": "A"}, {"tag": ""}, {"tag": "A", "value": 2}, {"tag": "a"},
                       {"tag": " a "}]})", "items",
         R"([{"tag": "A", "value": 0, "description": ""},
             {"tag": "a", "value": 0, "description": ""}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        const Json recipe = normalize_recipe(J(c.row));
        EXPECT_EQ(recipe[c.key], J(c.expected));
        // Rows without an id get a random one in the first pass, so this also shows that the
        // second pass keeps it.
        EXPECT_EQ(normalize_recipe(recipe), recipe);
    }
    for (const char* row : {"{}", R"({"recipe_id": ""})", R"({"recipe_id": null})"}) {
        SCOPED_TRACE(row);
        EXPECT_TRUE(is_recipe_id(normalize_recipe(J(row))["recipe_id"]));
    }
}

TEST(Recipes, FieldOrderAndFurtherKeys) {
    // "future" comes first in the input and must end up last, after the fixed fields. Unknown keys
    // survive on the recipe itself but are dropped inside an item, as "note" shows.
    const Json recipe = normalize_recipe(J(R"({"future": {"x": 1}, "name": "Pan",
        "items": [{"tag": "T", "note": "dropped"}]})"));
    std::vector<std::string> keys;
    for (const auto& [key, value] : recipe.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"recipe_id", "name", "description", "enabled",
                                              "revision", "modified_at", "modified_by", "items",
                                              "future"}));
    EXPECT_EQ(recipe["future"], J(R"({"x": 1})"));
    EXPECT_FALSE(recipe["items"][0].contains("note"));

    const Json fresh = default_recipe("Lote ñ");
    EXPECT_TRUE(is_recipe_id(fresh["recipe_id"]));
    EXPECT_EQ(fresh["name"], "Lote ñ");
    EXPECT_EQ(default_recipe()["name"], "Nueva receta");
    EXPECT_EQ(normalize_recipe(fresh), fresh);
}

TEST(Recipes, BadValuesRaise) {
    struct Case {
        const char* row;
        bool type_error;
    };
    // Unreadable text in a number field is a ValueError, and a wrong container or row kind is a
    // TypeError. Null is accepted as a whole recipe or as one item, but not as the "items" list.
    const Case cases[] = {
        {R"({"revision": "dos"})", false},
        {R"({"items": null})", true},
        {R"({"items": {"tag": "A"}})", true},
        {R"({"items": ["A"]})", true},
        {R"({"items": [5]})", true},
        {R"([1])", true},
        {R"("receta")", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        if (c.type_error)
            EXPECT_THROW(normalize_recipe(J(c.row)), TypeError);
        else
            EXPECT_THROW(normalize_recipe(J(c.row)), ValueError);
    }
    EXPECT_THROW(normalize_recipes(J(R"({"a": 1})")), TypeError);
    EXPECT_THROW(normalize_recipes(J(R"([3])")), TypeError);
    EXPECT_THROW(normalize_recipe_item(J(R"("A")")), TypeError);
}

TEST(Recipes, RepeatedIdsGetFreshOnes) {
    // The first RCP_1 keeps its id and rows 1 and 3 get new ones, so references to the first
    // recipe stay valid. The null row is not dropped as a null item would be: it becomes a default
    // recipe, which keeps the size at 5.
    const Json rows = J(R"([{"recipe_id": "RCP_1", "name": "a"}, {"recipe_id": "RCP_1"},
                           {"recipe_id": "rcp_1"}, {"recipe_id": "RCP_1"}, null])");
    const Json recipes = normalize_recipes(rows);
    ASSERT_EQ(recipes.size(), 5u);
    EXPECT_EQ(recipes[0]["recipe_id"], "RCP_1");
    EXPECT_TRUE(is_recipe_id(recipes[1]["recipe_id"]));
    EXPECT_EQ(recipes[2]["recipe_id"], "rcp_1");  // ids keep their case: not a repeat
    EXPECT_TRUE(is_recipe_id(recipes[3]["recipe_id"]));
    // Both replacements come from the same repeated id, so they must also differ from each other.
    EXPECT_NE(recipes[1]["recipe_id"], recipes[3]["recipe_id"]);
    EXPECT_EQ(recipes[4]["name"], "Nueva receta");
    // After one pass no id repeats, so a second pass has nothing to replace.
    EXPECT_EQ(normalize_recipes(recipes), recipes);
    EXPECT_EQ(normalize_recipes(nullptr), Json::array());
}

}  // namespace
}  // namespace orva
