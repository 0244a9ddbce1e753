// Widget registry: the built-in palette, make of a spec, replacing and adding kinds through
// a plug-in's registration, the category order of specs and unknown kinds.
#include <gtest/gtest.h>

#include <set>

#include "widgets/model/widget_registry.h"

namespace orva {
namespace {

TEST(WidgetRegistry, ProcessRegistryHoldsTheBuiltInKinds) {
    // Pins the size of the built-in palette: a new built-in kind changes this number and the 30
    // expected after the plug-in registration below.
    EXPECT_EQ(builtin_widget_specs().size(), 29u);
    std::set<std::string> kinds;
    for (const WidgetSpec& spec : registry().specs()) kinds.insert(spec.kind);
    // Checked as a subset, since the process registry may hold kinds beyond the built-in ones; a
    // missing kind is named in the failure.
    for (const WidgetSpec& spec : builtin_widget_specs()) EXPECT_TRUE(kinds.count(spec.kind)) << spec.kind;
    const auto tank = registry().get("tank");
    // ASSERT ends the test here on an empty optional, before the lines below dereference it.
    ASSERT_TRUE(tank.has_value());
    EXPECT_EQ(tank->category, "Industrial / Equipos");
    EXPECT_EQ(tank->appearance, "tank.vertical.steel");
    EXPECT_FALSE(registry().get("no_such_kind").has_value());
}

TEST(WidgetRegistry, MakeBuildsAnObjectFromTheSpec) {
    const HmiObject button = registry().get("button")->make();
    EXPECT_EQ(button.kind(), "button");
    EXPECT_EQ(button.width(), 150);
    EXPECT_EQ(button.height(), 52);
    EXPECT_EQ(button.color(), "#216aa5");
    EXPECT_EQ(button.caption(), "BOTÓN");
    EXPECT_EQ(button.appearance(), "button.bevel.blue");
    EXPECT_EQ(button.name(), "Pulsador");
    EXPECT_EQ(button.x(), 100);
    EXPECT_EQ(button.y(), 100);
    // With start position 0, rfind can match only at the very beginning, so a result of 0 means
    // the id has the prefix.
    EXPECT_EQ(button.object_id().rfind("BUTTON_", 0), 0u);
    // Two objects made from one spec must not share an id.
    EXPECT_NE(button.object_id(), registry().get("button")->make().object_id());
    // A spec without caption gives an empty caption and the default skin stays "default".
    EXPECT_EQ(registry().get("image")->make().caption(), "");
    EXPECT_EQ(registry().get("image")->make().appearance(), "default");
}

TEST(WidgetRegistry, SpecsAreSortedByCategoryThenLabel) {
    const auto specs = registry().specs();
    // front() and back() need at least one element, hence ASSERT.
    ASSERT_FALSE(specs.empty());
    EXPECT_EQ(specs.front().category, "Dibujo / Formas");
    EXPECT_EQ(specs.front().label, "Cuadrado");
    EXPECT_EQ(specs.back().category, "Objeto común");
    for (std::size_t i = 1; i < specs.size(); ++i) {
        SCOPED_TRACE(specs[i].kind);
        const auto& a = specs[i - 1];
        const auto& b = specs[i];
        // Neighbours in one category may have equal labels, so the label test is <= and not <.
        EXPECT_TRUE(a.category < b.category || (a.category == b.category && a.label <= b.label));
    }
}

TEST(WidgetRegistry, RegisterReplacesAKindOrAddsOne) {
    // A local registry keeps the replaced button out of the process registry that the other tests
    // read.
    WidgetRegistry plugin_target;
    for (const WidgetSpec& spec : builtin_widget_specs()) plugin_target.register_spec(spec);
    plugin_target.register_spec({"button", "Objeto común", "Pulsador grande", 300, 100, "#000000", "GO", "", "default"});
    plugin_target.register_spec({"meter_x", "Metro", "Medidor X", 80, 80, "#123456", "", "Un medidor.", "default"});
    // 29 built-in kinds, button replaced in place, meter_x added: 30.
    EXPECT_EQ(plugin_target.size(), 30u);
    EXPECT_EQ(plugin_target.get("button")->label, "Pulsador grande");
    EXPECT_EQ(plugin_target.get("button")->make().width(), 300);
    std::vector<std::string> metro;
    for (const WidgetSpec& spec : plugin_target.specs())
        if (spec.category == "Metro") metro.push_back(spec.label);
    // Labels sort by byte value, not by language rules: "Medidor X" precedes "Medidor de puntero"
    // because 'X' (0x58) is below 'd' (0x64).
    EXPECT_EQ(metro, (std::vector<std::string>{"Barra", "Medidor X", "Medidor de puntero"}));
}

}  // namespace
}  // namespace orva
