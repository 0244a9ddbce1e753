// The skin catalogue: its size and kinds, code-point orderings of for_kind and all, lookups
// of ids that are not skins, replacement by id, and the numeric skins made by rule.
#include <gtest/gtest.h>

#include <set>

#include "gallery/appearance_catalogue.h"

namespace orva {
namespace {

std::vector<std::string> labels(const std::vector<AppearanceSpec>& specs) {
    std::vector<std::string> out;
    for (const auto& spec : specs) out.push_back(spec.label);
    return out;
}

TEST(AppearanceCatalogueTest, HoldsTheBuiltInSkinsPerKind) {
    EXPECT_EQ(gallery().count(), 96u);
    // The counts add up to 96, the total checked above, so no skin can have a kind missing from
    // this table. The three kinds with 0 must give an empty list, not an error.
    const std::pair<const char*, std::size_t> per_kind[] = {
        {"button", 12}, {"bit_switch", 8}, {"valve", 12}, {"pump", 10}, {"tank", 8}, {"pipe", 8},
        {"gauge", 6}, {"bar", 5}, {"numeric_display", 5}, {"numeric_input", 5}, {"word_indicator", 4},
        {"slider", 4}, {"trend", 5}, {"text", 4}, {"qr", 0}, {"alarm_viewer", 0}, {"image", 0}};
    for (const auto& [kind, n] : per_kind) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(gallery().for_kind(kind).size(), n);
    }
    std::set<std::string> categories;
    for (const auto& spec : gallery().all()) categories.insert(spec.category);
    // One less than the 14 kinds that have skins: numeric_display and numeric_input share "HMI /
    // Numéricos".
    EXPECT_EQ(categories.size(), 13u);
}

TEST(AppearanceCatalogueTest, TranscribedRowsKeepLabelsAndColours) {
    const auto ball = gallery().get("valve.butterfly.green");
    ASSERT_TRUE(ball);
    EXPECT_EQ(ball->label, "Mariposa — verde");
    EXPECT_EQ(ball->kind, "valve");
    EXPECT_EQ(ball->category, "Industrial / Válvulas");
    EXPECT_EQ(ball->default_color, "#30a955");
    EXPECT_EQ(ball->default_off_color, "#4a535c");
    EXPECT_EQ(ball->description, "");
    const auto ring = gallery().get("bit.ring");
    ASSERT_TRUE(ring);
    // Differs from #4a535c, the off colour a skin gets when add() is given none (see the last
    // test), so the row's own value must survive.
    EXPECT_EQ(ring->default_off_color, "#39434b");
    const auto lcd = gallery().get("numeric_input.lcd");
    ASSERT_TRUE(lcd);
    EXPECT_EQ(lcd->label, "Entrada LCD");
    EXPECT_EQ(lcd->category, "HMI / Numéricos");
    EXPECT_EQ(lcd->default_color, "#94a96b");
    EXPECT_EQ(gallery().get("numeric_display.panel")->label, "Display panel industrial");
}

TEST(AppearanceCatalogueTest, IdsThatAreNotSkinsAnswerNone) {
    // Lookup is by the exact id: the reserved-looking names, the empty id and one in capitals all
    // give an empty result and do not throw.
    for (const char* id : {"default", "user.image", "", "VALVE.BALL"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(gallery().get(id));
    }
}

TEST(AppearanceCatalogueTest, ForKindSortsByCodePoint) {
    // "Plano ámbar" comes after "Plano verde" because á (U+00E1) lies above every ASCII letter; a
    // locale-aware sort would put it first and fail here.
    EXPECT_EQ(labels(gallery().for_kind("button")),
              (std::vector<std::string>{"Acero inoxidable", "Bisel azul", "Bisel rojo", "Bisel verde",
                                        "Industrial gris", "Negro moderno", "Plano azul", "Plano rojo",
                                        "Plano verde", "Plano ámbar", "Vidrio rojo", "Vidrio verde"}));
}

TEST(AppearanceCatalogueTest, AllSortsByCategoryKindLabel) {
    const auto all = gallery().all();
    ASSERT_EQ(all.size(), 96u);
    const std::vector<std::string> names = labels(all);
    const std::vector<std::string> first(names.begin(), names.begin() + 5);
    EXPECT_EQ(first, (std::vector<std::string>{"Claro", "Grid industrial", "Oscuro azul", "Oscuro verde",
                                               "Oscuro ámbar"}));
    std::vector<std::string> numeric;
    for (const auto& spec : all)
        if (spec.category == "HMI / Numéricos") numeric.push_back(spec.appearance_id);
    // Kind outranks label, so all the displays come before the first input. Within a kind the
    // label decides, not the id: by id, "digital.blue" would come before "lcd".
    EXPECT_EQ(numeric, (std::vector<std::string>{
                           "numeric_display.lcd", "numeric_display.digital.blue", "numeric_display.digital.red",
                           "numeric_display.digital.green", "numeric_display.panel", "numeric_input.lcd",
                           "numeric_input.digital.blue", "numeric_input.digital.red",
                           "numeric_input.digital.green", "numeric_input.panel"}));
}

TEST(AppearanceCatalogueTest, RegisteringAnExistingIdReplacesIt) {
    AppearanceGallery own;
    // A gallery of its own, so these two made-up ids never reach the shared one. The second call
    // has the same id and must replace every field without raising the count.
    own.register_spec({"x.one", "button", "HMI / Botones", "Uno", "", "#111111", "#222222"});
    own.register_spec({"x.one", "button", "HMI / Botones", "Otro", "d", "#333333", "#444444"});
    EXPECT_EQ(own.count(), 1u);
    EXPECT_EQ(own.get("x.one")->label, "Otro");
    EXPECT_EQ(own.get("x.one")->default_color, "#333333");

    // gallery() is shared by the whole process, so a copy of the skin is taken before add()
    // overwrites it there. The last line puts the copy back; without it, later tests in the same
    // run would find "Aire nuevo".
    const auto before = *gallery().get("pipe.air");
    add("pipe", "Industrial / Piping", "Aire nuevo", "pipe.air", "#010203");
    EXPECT_EQ(gallery().count(), 96u);
    const auto after = *gallery().get("pipe.air");
    EXPECT_EQ(after.label, "Aire nuevo");
    // add() was given only one colour, so the off colour is the default.
    EXPECT_EQ(after.default_off_color, "#4a535c");
    gallery().register_spec(before);
}

}  // namespace
}  // namespace orva
