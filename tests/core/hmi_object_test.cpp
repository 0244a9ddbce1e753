// Object records: defaults in field order with their number kinds, the repairs made when an
// object is built (clamps, enumerations, flags, appearance from the asset id, events),
// unknown keys dropped by from_dict, required kind and bad input_max_length, ids, kind
// base names and the unique-name rule.
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "core/base/coerce.h"
#include "core/base/digest.h"
#include "core/base/errors.h"
#include "core/base/json.h"
#include "core/hmi_object.h"

namespace orva {
namespace {

// Checks how loose JSON becomes a complete object record and how that record reads back. from_dict
// drops unknown keys and from_fields refuses them; both repair the values, and to_dict writes the
// fields in the order of field_names(). After construction, set() stores what it is given and the
// typed getters interpret it on reading. A seeded run of random records pins the same behaviour as
// one digest, and the closing tests cover the free functions that make ids and object names.
TEST(HmiObject, DefaultsKeepFieldOrderAndNumberKinds) {
    const Json d = HmiObject("button").to_dict();
    ASSERT_EQ(d.size(), HmiObject::FIELD_COUNT);
    std::size_t i = 0;
    for (const auto& [key, value] : d.items()) EXPECT_EQ(key, HmiObject::field_names()[i++]);
    EXPECT_TRUE(d["x"].is_number_integer());
    EXPECT_TRUE(d["width"].is_number_integer());
    EXPECT_TRUE(d["rotation"].is_number_float());
    EXPECT_TRUE(d["max_value"].is_number_float());
    EXPECT_EQ(d["decimals"], 1);
    EXPECT_EQ(d["color"], "#2d84c6");
    EXPECT_EQ(d["name"], "Button");
    EXPECT_TRUE(d["font_bold"].is_null());
    EXPECT_EQ(d["events"], (Json{{"on_click", Json::array()}, {"on_press", Json::array()},
                                 {"on_release", Json::array()}}));
    EXPECT_TRUE(std::regex_match(d["object_id"].get<std::string>(), std::regex("^BUTTON_[0-9A-F]{12}$")));
}

TEST(HmiObject, RepairsWhenBuilt) {
    struct Case {
        const char* field;
        Json given;
        Json expected;
    } cases[] = {
        {"decimals", 20, 12},
        {"decimals", -3, 0},
        {"decimals", nullptr, 0},
        {"decimals", "", 0},
        {"decimals", "abc", 0},
        {"decimals", 3.9, 3},
        {"decimals", "4", 4},
        {"font_size", 300, 240.0},
        {"font_size", -5, 0.0},
        {"font_size", "abc", 0.0},
        {"font_size", 11, 11.0},
        {"line_width", 0, 3.0},
        {"line_width", 0.1, 0.5},
        {"line_width", 80, 50.0},
        {"line_width", "", 3.0},
        {"line_width", "word", 3.0},
        {"input_max_length", 0, 64},
        {"input_max_length", nullptr, 64},
        {"input_max_length", 10000, 4096},
        {"input_max_length", -5, 1},
        {"input_max_length", 12.8, 12},
        {"input_mode", "NUMERIC", "numeric"},
        {"input_mode", "keyboard", "inherit"},
        {"input_mode", "Alphanumeric", "alphanumeric"},
        {"line_style", "Dash ", "dash"},
        {"line_style", "wavy", "solid"},
        {"text_align_h", " Right", "right"},
        {"text_align_h", "middle", ""},
        {"text_align_v", "BOTTOM", "bottom"},
        {"font_family", "  Arial ", "Arial"},
        {"text_color", " #fff ", "#fff"},
        {"font_bold", nullptr, nullptr},
        {"font_bold", 1, true},
        {"font_italic", "", false},
        {"word_wrap", "false", true},  // truth value: any non-empty text is true
        {"flip_vertical", 0, false},
        {"appearance", "", "default"},
        {"appearance", nullptr, "default"},
        {"visual_asset_id", nullptr, ""},
        // Stored as given:
        {"x", "abc", "abc"},
        {"opacity", 3, 3},
        {"shape_sides", 7.5, 7.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = " + c.given.dump());
        // Only the kind and the field under test are given, so no other value can influence the
        // result.
        const Json d = HmiObject::from_dict(Json{{"kind", "button"}, {c.field, c.given}}).to_dict();
        EXPECT_EQ(d[c.field], c.expected);
        // The kind of number is checked too: an integer 11 in place of the real 11.0 would change
        // the saved text even where the two compare equal.
        EXPECT_EQ(d[c.field].type(), c.expected.type());
    }
}

TEST(HmiObject, AppearanceFollowsAssetWhenDefault) {
    // The word "default" counts as no choice, so the asset id takes its place. Any other
    // appearance wins over the asset, as the second object shows.
    auto from_asset = HmiObject::from_dict(
        Json{{"kind", "valve"}, {"appearance", "default"}, {"visual_asset_id", "valve.butterfly.green"}});
    EXPECT_EQ(from_asset.appearance(), "valve.butterfly.green");
    auto own_skin = HmiObject::from_dict(
        Json{{"kind", "valve"}, {"appearance", "valve.gate"}, {"visual_asset_id", "valve.butterfly.green"}});
    EXPECT_EQ(own_skin.appearance(), "valve.gate");
}

TEST(HmiObject, MissingEventsAreAddedAndGivenOnesKept) {
    const Json click = Json::array({Json{{"type", "SET_BIT"}, {"tag", "M1"}}});
    auto object = HmiObject::from_dict(Json{{"kind", "button"}, {"events", Json{{"on_click", click}}}});
    EXPECT_EQ(object.event_actions("on_click"), click);
    EXPECT_EQ(object.events()["on_press"], Json::array());
    EXPECT_EQ(object.events()["on_release"], Json::array());
    // Events that are not a record are replaced, not reported, so one damaged field does not stop
    // the object from loading.
    auto broken = HmiObject::from_dict(Json{{"kind", "button"}, {"events", "nonsense"}});
    EXPECT_EQ(broken.events().size(), 3u);
}

TEST(HmiObject, FromDictDropsUnknownKeysAndKeepsIdAndName) {
    Json record = HmiObject("gauge").to_dict();
    record["legacy_key"] = 1;
    // This id does not have the shape new_id() gives, yet it must be kept as it is, since other
    // records may refer to it.
    record["object_id"] = "GAUGE_ABC";
    record["name"] = "Presión";
    const Json d = HmiObject::from_dict(record).to_dict();
    EXPECT_EQ(d.size(), HmiObject::FIELD_COUNT);
    EXPECT_FALSE(d.contains("legacy_key"));
    EXPECT_EQ(d["object_id"], "GAUGE_ABC");
    EXPECT_EQ(d["name"], "Presión");
}

TEST(HmiObject, RoundTripIsStable) {
    const Json first = HmiObject::from_dict(Json{{"kind", "text"}, {"x", 12.5}, {"decimals", 3}}).to_dict();
    // Building from an already repaired record must change nothing; otherwise each load and save
    // would alter the project a little more.
    EXPECT_EQ(HmiObject::from_dict(first).to_dict(), first);
}

TEST(HmiObject, BadRecordsCannotBeBuilt) {
    EXPECT_THROW(HmiObject::from_dict(Json{{"x", 1}}), TypeError);
    EXPECT_THROW(HmiObject::from_dict(Json::array()), TypeError);
    // Unlike decimals, where "abc" becomes 0, an unreadable length is an error.
    EXPECT_THROW(HmiObject::from_dict(Json{{"kind", "button"}, {"input_max_length", "many"}}), ValueError);
    // The misspelt key is refused here; from_dict would have dropped it silently.
    EXPECT_THROW(HmiObject::from_fields(Json{{"kind", "button"}, {"colour", "#fff"}}), TypeError);
}

// Records of every shape (fields in any order, missing, of any kind, unknown keys, bad
// lengths) give the records, and the errors, recorded when objects were first built.
TEST(HmiObject, OddRecordsBuildTheRecordedObjects) {
    // The standard fixes the sequence mt19937 gives for a seed, and the plain modulo in pick
    // avoids the library's distributions, whose results differ between implementations. Each pick
    // uses up one number, so adding, removing or moving a call changes the records that follow.
    std::mt19937 rng(20261228);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const auto& names = HmiObject::field_names();
    // Values are chosen by index, so inserting or reordering an entry changes the digest at the
    // end as well.
    const std::vector<Json> values = {nullptr, true, false, 0, -3, 7, 2.5, -0.0, 1e300, "", " x ", "button",
                                      "#ff0000", "12", "many", Json::array(), Json::array({1, "a"}),
                                      Json::object(), Json{{"on_click", Json::array()}}, Json{{"security", Json::object()}}};
    std::string digest_input;
    for (int n = 0; n < 3000; ++n) {
        Json record = Json::object();
        // Ranges from no fields up to as many as there are names. A name drawn twice overwrites
        // its earlier value, so the record may hold fewer fields than count.
        const std::size_t count = pick(names.size() + 1);
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t field = pick(names.size());
            const std::size_t value = pick(values.size());
            record[names[field]] = values[value];
        }
        // Runs after the random fields and so replaces a kind drawn there. The remaining records
        // keep whatever they drew, or no kind at all, which exercises the error path.
        if (pick(3) == 0) record["kind"] = "numeric_display";
        if (pick(2) == 0) record["object_id"] = "OBJ_" + std::to_string(n);
        if (pick(8) == 0) {
            // One more than the record's size, so the unknown key can also land after the last
            // field. With three fields, 1 puts it between the first and second, and 3 selects the
            // "legacy_end" case below the loop.
            const std::size_t at = pick(record.size() + 1);
            Json mixed = Json::object();
            std::size_t i = 0;
            for (auto it = record.begin(); it != record.end(); ++it, ++i) {
                if (i == at) mixed["legacy_" + std::to_string(n)] = 1;
                mixed[it.key()] = *it;
            }
            if (at >= record.size()) mixed["legacy_end"] = 2;
            record = mixed;
        }
        // Both builders see the same record, which gives 6000 results from 3000 records.
        for (const bool by_fields : {false, true}) {
            try {
                Json built = (by_fields ? HmiObject::from_fields(record) : HmiObject::from_dict(record)).to_dict();
                // A fresh id is random: only its presence counts.
                if (!record.contains("object_id") || is_falsy(record["object_id"]))
                    built["object_id"] = built["object_id"].get<std::string>().empty() ? "" : "<new>";
                digest_input += canonical_json(built);
            } catch (const std::exception& e) {
                // The message itself goes into the digest, so rewording an error changes the
                // expected value just as a changed repair does.
                digest_input += std::string("E:") + e.what();
            }
            digest_input += '\n';
        }
    }
    // A mismatch says only that something differs. To find the record, compare digest_input line
    // by line with that of a build that passes: each pair of lines belongs to one record,
    // from_dict first.
    EXPECT_EQ(sha256_hex(digest_input), "869825dca90644f048b3cef80a40458819c3a893e1c8f9ddf2c3fb052e2d41ae");
}

TEST(HmiObject, EmptyKindGetsObjPrefixAndObjectName) {
    HmiObject object("");
    EXPECT_TRUE(std::regex_match(object.object_id(), std::regex("^OBJ_[0-9A-F]{12}$")));
    EXPECT_EQ(object.name(), "Object");
}

TEST(HmiObject, LenientGettersAndSetStoresAsGiven) {
    HmiObject object("slider");
    object.set("min_value", "12.5");
    // The stored value is still the text; the getter turns it into a number on each read.
    EXPECT_DOUBLE_EQ(object.min_value(), 12.5);
    object.set("max_value", "abc");
    EXPECT_DOUBLE_EQ(object.max_value(), 100.0);  // unreadable reads as the default
    // Building would have lowered 30 to 12, the upper limit in the repair table.
    object.set("decimals", 30);                    // no repair after construction
    EXPECT_EQ(object.get("decimals"), 30);
    EXPECT_THROW(object.set("nope", 1), KeyError);
    // ref() hands out the stored value itself, so the new key shows up through bindings() without
    // a call to set().
    object.ref("bindings")["trend_tags"] = Json::array({"T1"});
    EXPECT_EQ(object.bindings()["trend_tags"][0], "T1");
}

TEST(RecordIds, Shapes) {
    EXPECT_TRUE(std::regex_match(new_id("button"), std::regex("^BUTTON_[0-9A-F]{12}$")));
    EXPECT_TRUE(std::regex_match(new_id(), std::regex("^OBJ_[0-9A-F]{12}$")));
    EXPECT_TRUE(std::regex_match(new_screen_id(), std::regex("^SCREEN_[0-9A-F]{12}$")));
    // Only the shape of a random id can be predicted, so this adds that two calls do not give the
    // same one.
    EXPECT_NE(new_screen_id(), new_screen_id());
}

// The kind is split at characters other than ASCII letters and digits, and each piece gets a
// capital: "my-widget.v2" gives My, Widget, V2. The "á" of "águila_x" is a separator as well,
// which leaves "GuilaX". "audit_viewer" and "qr" have names of their own that this rule would not
// produce, and a kind without usable characters gives "Object".
TEST(ObjectNames, BaseNames) {
    struct Case {
        const char* kind;
        const char* base;
    } cases[] = {
        {"button", "Button"},        {"audit_viewer", "AuditTrailViewer"},
        {"qr", "QR"},                {"shape_free_polygon", "ShapeFreePolygon"},
        {"custom", "Custom"},        {"", "Object"},
        {"--", "Object"},            {"my-widget.v2", "MyWidgetV2"},
        {"águila_x", "GuilaX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(object_name_base(c.kind), c.base);
    }
}

// Names are compared without regard to case or outer blanks, so "button2" blocks "Button2" and
// "STRASSE" blocks "Straße". A number at the end is counted up until the name is free: "Valve9"
// passes the used "Valve10" and becomes "Valve11". Leading zeros are lost, "Motor 007" giving
// "Motor8". The last row goes beyond 64 bits, so the count cannot be held in a plain integer.
TEST(ObjectNames, UniqueNames) {
    struct Case {
        std::vector<std::string> used;
        const char* kind;
        const char* preferred;
        const char* expected;
    } cases[] = {
        {{"Button"}, "button", "", "Button2"},
        {{"Button", "button2"}, "button", "", "Button3"},
        {{}, "button", "", "Button"},
        {{"pump 1"}, "pump", "Pump 1", "Pump2"},
        {{"Motor A"}, "pump", "Motor A", "Motor A 2"},
        {{"Tank_"}, "tank", "Tank_", "Tank_2"},
        {{"Tank-"}, "tank", "Tank-", "Tank-2"},
        {{"12"}, "text", "12", "12 2"},
        {{"Valve9", "Valve10"}, "valve", "Valve9", "Valve11"},
        {{"Motor 007"}, "pump", "Motor 007", "Motor8"},
        {{"Bomba Nº 3"}, "pump", "Bomba Nº 3", "Bomba Nº 4"},
        {{"  Lamp  ", ""}, "text", " lamp ", "lamp2"},
        {{"STRASSE"}, "text", "Straße", "Straße 2"},
        {{"X99999999999999999999"}, "text", "X99999999999999999999", "X100000000000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " / " + c.preferred);
        EXPECT_EQ(unique_object_name(c.used, c.kind, c.preferred), c.expected);
    }
}

}  // namespace
}  // namespace orva
