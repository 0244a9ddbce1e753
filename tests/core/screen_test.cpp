// Screen records: defaults and field order, a new id when empty, the screen type repair,
// reading a stored record (whole sizes, clamped opacity, lower-cased modes, unknown keys
// dropped, objects kept unchecked) and the records that cannot be read.
#include <gtest/gtest.h>

#include <regex>

#include "core/base/errors.h"
#include "core/screen.h"

namespace orva {
namespace {

// Checks how a screen record is built, repaired and written back, by creating screens from
// constructor arguments or from Json and comparing fields or the to_dict output. Reading goes
// through from_dict, which converts or clamps what it can, fills in missing fields and throws when
// a value cannot be used. Each test builds its own screens, so they can run in any order.
TEST(Screen, DefaultsAndFieldOrder) {
    const Json d = Screen("Principal").to_dict();
    const std::vector<std::string> order = {
        "name", "width", "height", "screen_id", "screen_type", "background", "background_mode",
        "background_color2", "background_image_b64", "background_image_fit", "background_opacity", "objects"};
    std::vector<std::string> keys;
    for (const auto& [key, value] : d.items()) keys.push_back(key);
    // Comparing the key lists pins the order of the written fields as well as their names.
    EXPECT_EQ(keys, order);
    EXPECT_EQ(d["width"], 1280);
    EXPECT_EQ(d["height"], 720);
    EXPECT_EQ(d["screen_type"], "normal");
    EXPECT_EQ(d["background"], "#10151a");
    EXPECT_EQ(d["background_color2"], "#081018");
    EXPECT_TRUE(d["background_image_b64"].is_null());
    EXPECT_EQ(d["background_opacity"], 1.0);
    EXPECT_TRUE(std::regex_match(d["screen_id"].get<std::string>(), std::regex("^SCREEN_[0-9A-F]{12}$")));
}

// Case is ignored when matching "popup"; other text, empty text, null and a number all become
// "normal". The last check shows that the constructor applies the same repair as from_dict.
TEST(Screen, ScreenTypeRepair) {
    struct Case {
        Json given;
        const char* expected;
    } cases[] = {{"Popup", "popup"}, {"POPUP", "popup"}, {"popup", "popup"}, {"window", "normal"},
                 {"", "normal"},     {nullptr, "normal"}, {3, "normal"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.dump());
        EXPECT_EQ(Screen::from_dict(Json{{"name", "P"}, {"screen_type", c.given}}).screen_type, c.expected);
    }
    EXPECT_TRUE(Screen("P", "", "Popup").is_popup());
}

// Sizes may be text or fractions: "1024" becomes 1024 and 600.9 is cut to 600, not rounded to 601.
// An opacity of 3 is brought down to 1.0.
TEST(Screen, FromRecord) {
    const Json record = {
        {"name", "Caldera"},     {"width", "1024"},          {"height", 600.9},
        {"screen_id", "SCREEN_X"}, {"background", "#000"},    {"background_mode", "Gradient"},
        {"background_image_fit", "TILE"}, {"background_opacity", 3}, {"legacy", true},
        {"objects", Json::array({Json{{"kind", "button"}}, "not checked"})},
    };
    const Screen s = Screen::from_dict(record);
    EXPECT_EQ(s.name, "Caldera");
    EXPECT_EQ(s.width, 1024);
    EXPECT_EQ(s.height, 600);
    EXPECT_EQ(s.screen_id, "SCREEN_X");
    EXPECT_EQ(s.background, "#000");
    EXPECT_EQ(s.background_mode, "gradient");
    EXPECT_EQ(s.background_image_fit, "tile");
    EXPECT_DOUBLE_EQ(s.background_opacity, 1.0);
    ASSERT_EQ(s.objects.size(), 2u);
    EXPECT_EQ(s.objects[1], "not checked");
    EXPECT_FALSE(s.to_dict().contains("legacy"));
}

// An empty object is a valid record. The last line covers the lower opacity limit, where -2
// becomes 0.0.
TEST(Screen, MissingFieldsTakeDefaults) {
    const Screen s = Screen::from_dict(Json::object());
    EXPECT_EQ(s.name, "Pantalla");
    EXPECT_EQ(s.width, 1280);
    EXPECT_FALSE(s.screen_id.empty());
    EXPECT_TRUE(s.objects.empty());
    EXPECT_DOUBLE_EQ(Screen::from_dict(Json{{"background_opacity", -2}}).background_opacity, 0.0);
}

// The whole record is compared, including the generated screen_id, so reading must keep a stored
// id and not make a new one.
TEST(Screen, RoundTripKeepsEverything) {
    Screen s("Tanques");
    s.objects.push_back(Json{{"kind", "tank"}, {"x", 10}});
    s.background_image_b64 = "iVBORw0KGgo=";
    const Json d = s.to_dict();
    EXPECT_EQ(Screen::from_dict(d).to_dict(), d);
}

// A null height is an error although a missing one takes its default. A value that cannot be
// converted raises ValueError; a wrong container, for the objects or the record itself, raises
// TypeError.
TEST(Screen, UnreadableRecordsRaise) {
    EXPECT_THROW(Screen::from_dict(Json{{"width", "wide"}}), ValueError);
    EXPECT_THROW(Screen::from_dict(Json{{"height", nullptr}}), ValueError);
    EXPECT_THROW(Screen::from_dict(Json{{"background_opacity", "half"}}), ValueError);
    EXPECT_THROW(Screen::from_dict(Json{{"objects", "none"}}), TypeError);
    EXPECT_THROW(Screen::from_dict(Json::array()), TypeError);
}

}  // namespace
}  // namespace orva
