// Faceplate functions: reference syntax, substitution, instantiation (ids, positions,
// binding), tag candidates and parameterizing in one pass, longest name first.
#include "stage6/faceplates.h"

#include <gtest/gtest.h>

#include <set>

namespace orva {
namespace {

// Exercises the faceplate functions on plain Json values, with no screen, tag table or engine
// behind them. Two directions are covered: ${NAME} references are found and filled in when a
// faceplate is instantiated, and tag names in object rows are turned into such references when a
// faceplate is made. The tests share no state. Most of them compare whole results, so the order of
// the returned names and the untouched parts of a value are checked along with the replaced ones.
TEST(FaceplateTest, FindsReferencesOnlyInValidSyntaxInOrderOfFirstAppearance) {
    struct Case {
        Json value;
        std::vector<std::string> names;
    };
    // The second row holds the near misses: a leading digit, no braces, inner spaces, a hyphen and
    // an unclosed brace. In the third row ${KEY} is an object key and is not reported, while B and
    // A are found in the values, also inside the nested array.
    const std::vector<Case> cases = {
        {"Nivel ${TANK}.PV ${_x1} ${TANK}", {"TANK", "_x1"}},
        {"${1A} $NAME ${ NAME } ${A-B} ${", {}},
        {Json{{"${KEY}", "v ${B}"}, {"k", Json::array({"${A}", "${B}"})}}, {"B", "A"}},
        {Json(5), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(write_json(c.value));
        EXPECT_EQ(find_parameters_in_value(c.value), c.names);
    }
    // Duplicates are dropped across objects as well as within one text, and B stays first because
    // it is met first, not by sorting.
    EXPECT_EQ(faceplate_parameters(Json::array({Json{{"text", "${B}"}}, Json{{"tag", "${A}"}}, Json{{"text", "${B}"}}})),
              (std::vector<std::string>{"B", "A"}));
}

TEST(FaceplateTest, ReplacesKnownReferencesByTheTextOfTheirValue) {
    const Json params = {{"TANK", "T1"}, {"N", 5}};
    EXPECT_EQ(replace_parameters("Nivel ${TANK}.PV", params), "Nivel T1.PV");
    // A reference without a parameter keeps its text, so it can still be seen or filled in later.
    EXPECT_EQ(replace_parameters("Nivel ${TANK}.PV", Json::object()), "Nivel ${TANK}.PV");
    // N is the number 5, yet the result is the string "5": a text stays a text even when the
    // reference is all of it.
    EXPECT_EQ(replace_parameters("${N}", params), "5");
    // Object keys are left alone even when they look like a known reference; only the values
    // inside are replaced.
    EXPECT_EQ(replace_parameters(Json{{"${TANK}", Json::array({"${OTHER}", "${N}"})}}, params),
              (Json{{"${TANK}", Json::array({"${OTHER}", "5"})}}));
    EXPECT_EQ(replace_parameters(Json(2.5), params), Json(2.5));
}

TEST(FaceplateTest, InstancesGetFreshIdsPositionsAndTheBinding) {
    // The first object has a position and a binding of its own, the second has neither, so both
    // the adding to existing data and the defaults are exercised.
    const Json fp = {{"faceplate_id", "FP_0123456789"},
                     {"name", "Motor"},
                     {"revision", 3},
                     {"parameters", Json::array({Json{{"name", "TAG"}}})},
                     {"objects", Json::array({Json{{"kind", "label"}, {"x", 10}, {"y", 20}, {"text", "${TAG}"},
                                                   {"bindings", Json{{"other", 1}}}},
                                              Json{{"kind", "button"}}})}};
    const Json params = {{"TAG", "M1.RPM"}};
    // Without an offset the objects move by 120 and 100: x 10 becomes 130 and y 20 becomes 120. A
    // missing x counts as 0 and becomes 120. With the offset 140, x 10 becomes 150.
    const auto [inst1, group1, objects1] = instantiate_faceplate(fp, params);
    const auto [inst2, group2, objects2] = instantiate_faceplate(fp, params, 140, 120);
    // rfind with position 0 can match only at the start, so this tests the prefix. The sizes leave
    // 10 characters after FPI_ and 8 after GRP_.
    EXPECT_EQ(inst1.rfind("FPI_", 0), 0u);
    EXPECT_EQ(inst1.size(), 14u);
    EXPECT_EQ(group1.rfind("GRP_", 0), 0u);
    EXPECT_EQ(group1.size(), 12u);
    EXPECT_NE(inst1, inst2);
    EXPECT_NE(group1, group2);
    ASSERT_EQ(objects1.size(), 2u);
    EXPECT_EQ(objects1[0]["text"], "M1.RPM");
    EXPECT_DOUBLE_EQ(objects1[0]["x"].get<double>(), 130);
    EXPECT_DOUBLE_EQ(objects1[0]["y"].get<double>(), 120);
    EXPECT_DOUBLE_EQ(objects1[1]["x"].get<double>(), 120);
    EXPECT_DOUBLE_EQ(objects2[0]["x"].get<double>(), 150);
    EXPECT_EQ(objects1[0]["group_id"], group1);
    // The faceplate entry is added beside the bindings the object already had.
    EXPECT_EQ(objects1[0]["bindings"]["other"], 1);
    const Json& binding = objects1[0]["bindings"]["faceplate"];
    EXPECT_EQ(binding["faceplate_id"], "FP_0123456789");
    EXPECT_EQ(binding["revision"], 3);
    EXPECT_EQ(binding["instance_id"], inst1);
    EXPECT_EQ(binding["parameters"], params);
    // The set drops duplicates, so four entries mean that two objects in two instances share no
    // id.
    std::set<std::string> ids;
    for (const auto* list : {&objects1, &objects2})
        for (const Json& o : *list) ids.insert(o["object_id"].get<std::string>());
    EXPECT_EQ(ids.size(), 4u);
}

TEST(FaceplateTest, CandidatesAndParameterizingTakeTheLongestNameFirstInOnePass) {
    const Json rows = Json::array({Json{{"tag", "T10"}, {"text", "say \"Q\"x"}}});
    // T1 inside T10 is not a token of its own.
    EXPECT_EQ(tag_candidates(rows, {"T1", "T10", "", "Q\"x", "ZZ"}), (std::vector<std::string>{"T10", "Q\"x"}));
    EXPECT_EQ(parameterize_rows(rows, {{"T10", "P10"}, {"T1", "P1"}})[0]["tag"], "${P10}");
    const Json both = Json::array({Json{{"tag", "L.PV"}, {"text", "L.P + L.PV"}}});
    // L.PV comes back first although it was given second: longer names lead.
    EXPECT_EQ(tag_candidates(both, {"L.P", "L.PV"}), (std::vector<std::string>{"L.PV", "L.P"}));
    EXPECT_EQ(parameterize_rows(both, {{"L.P", "P"}, {"L.PV", "PV"}})[0]["text"], "${P} + ${PV}");
    // A replacement is never read again: the tag P1 does not touch ${P10}.
    EXPECT_EQ(parameterize_rows(rows, {{"T10", "P10"}, {"P1", "X"}})[0]["tag"], "${P10}");
    // A pair with an empty tag or an empty parameter name is ignored, so the rows come back equal.
    EXPECT_EQ(parameterize_rows(rows, {{"T10", ""}, {"", "P"}}), rows);
    // The calls return changed copies and leave the caller's rows as they were.
    EXPECT_EQ(rows[0]["tag"], "T10");
}

TEST(FaceplateTest, TagNamesCountOnlyAsWholeTokensOutsideImagesIdsAndColours) {
    // "AB" sits in image data, ids, a colour and inside longer words; only the tag field and
    // the free-standing "AB" of the text are the tag.
    const Json row = Json{{"kind", "image"},      {"tag", "AB"},           {"text", "ABC AB_1 X.AB AB."},
                          {"name", "Bomba AB"},   {"image_b64", "iVBORw0KGgoABAB+/AB=="},
                          {"object_id", "AB"},    {"group_id", "AB"},      {"screen_id", "AB"},
                          {"color", "#AB12AB"},   {"shape_border_color", "AB"},
                          {"bindings", Json{{"dynamics", Json{{"image_state", Json{{"true_image_b64", "AB"}}}}}}}};
    const Json rows = Json::array({row});
    EXPECT_EQ(tag_candidates(rows, {"AB"}), std::vector<std::string>{"AB"});
    // With no tag field and no whole word AB, image data alone does not make a candidate.
    EXPECT_TRUE(tag_candidates(Json::array({Json{{"image_b64", "AB"}, {"text", "ABC"}}}), {"AB"}).empty());
    const Json out = parameterize_rows(rows, {{"AB", "P"}})[0];
    EXPECT_EQ(out["tag"], "${P}");
    EXPECT_EQ(out["name"], "Bomba ${P}");
    // Every AB here touches a letter, an underscore or a dot. Even the last one is followed by a
    // dot, which counts as part of a name, so the text stays whole.
    EXPECT_EQ(out["text"], "ABC AB_1 X.AB AB.");
    for (const char* key : {"image_b64", "object_id", "group_id", "screen_id", "color", "shape_border_color"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(out[key], row[key]);
    }
    // The skipping of image data also holds deep inside the bindings, here for true_image_b64.
    EXPECT_EQ(out["bindings"], row["bindings"]);
}

TEST(FaceplateTest, DefaultParameterNames) {
    // The part after the last dot is taken in upper case. A leading digit gets TAG_ in front, so
    // 3.14 gives TAG_14, and a blank tag gives TAG. The accented letter is two bytes in UTF-8 but
    // becomes a single underscore.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Motor.RPM", "RPM"}, {"Línea 1.Nivel", "NIVEL"}, {"3.14", "TAG_14"}, {"  ", "TAG"}, {"caída", "CA_DA"}};
    for (const auto& [tag, expected] : cases) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(default_parameter_name(tag), expected);
    }
}

}  // namespace
}  // namespace orva
