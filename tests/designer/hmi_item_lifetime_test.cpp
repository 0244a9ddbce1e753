// Items that lose their screen inside their own handler: a screen change from on_click, a
// logout that empties the scene, a screen change while an operator input is open, and a
// delayed release whose item is gone. Nothing after the change may touch the old item or
// run its remaining actions; run under ASan by the fuzz build.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGraphicsView>
#include <QPointer>

#include <memory>

#include "core/action_engine.h"
#include "core/tag_store.h"
#include "designer/hmi_graphics_object.h"
#include "designer/hmi_scene.h"
#include "designer/input_provider.h"
#include "tests/support/fake_engines.h"
#include "tests/support/gui/gui_events.h"

namespace orva {
namespace {

HmiObject object(const Json& fields) { return HmiObject::from_dict(fields); }

Json set_bit(const std::string& tag) { return Json{{"type", "SET_BIT"}, {"tag", tag}}; }

// A security engine whose logout empties the screen, as the runtime window does.
class EmptyingSecurity : public test::FakeSecurity {
public:
    void logout(const std::string& reason) override {
        FakeSecurity::logout(reason);
        if (scene) scene->clear_screen();
    }
    HmiScene* scene = nullptr;
};

class LateInput : public InputProvider {
public:
    std::optional<Json> get_number(const NumericInputRequest&) override {
        if (during) during();
        return Json(7.0);
    }
    std::optional<std::string> get_text(const TextInputRequest&) override {
        if (during) during();
        return std::string("x");
    }
    std::function<void()> during;
};

void flush_deletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

class HmiItemLifetime : public ::testing::Test {
protected:
    void SetUp() override {
        scene.input_provider = input;
        scene.set_runtime_mode(true);
        view.resize(400, 300);
        view.show();
        for (const char* name : {"A", "B", "C"}) tags.add(name);
        tags.add("R", "", "REAL", "SIM", 0.0);
    }
    void show_screen(const std::string& name) {
        scene.release_all_momentary();
        scene.clear_screen();
        scene.set_active_screen("SCREEN_" + name, name);
        scene.add_object(object({{"kind", "button"}, {"name", "Next_" + name}, {"x", 300}, {"y", 200}}), false, false);
    }
    QPoint at(HmiGraphicsObject* item) { return view.mapFromScene(item->mapToScene(QPointF(10, 10))); }

    TagStore tags;
    ActionEngine engine{tags, [this](const std::string& screen) { show_screen(screen); }};
    HmiScene scene{&tags, &engine};
    QGraphicsView view{&scene};
    std::shared_ptr<LateInput> input = std::make_shared<LateInput>();
};

TEST_F(HmiItemLifetime, ChangeScreenOnClickRemovesThePressedButton) {
    HmiGraphicsObject* button = scene.add_object(
        object({{"kind", "button"},
                {"x", 20},
                {"y", 20},
                {"events",
                 {{"on_press", {Json{{"type", "MOMENTARY_BIT"}, {"tag", "C"}, {"release_delay_ms", 100}}}},
                  {"on_release", {set_bit("A"), Json{{"type", "CHANGE_SCREEN"}, {"screen", "Dos"}}}},
                  {"on_click", {set_bit("B")}}}}}),
        false, false);
    QPointer<HmiGraphicsObject> watch(button);
    test::left_click(view.viewport(), at(button));
    EXPECT_EQ(tags.get("A"), 1);
    EXPECT_EQ(tags.get("B"), 0);  // the old button's click list never runs
    ASSERT_EQ(scene.hmi_items().size(), 1u);
    EXPECT_EQ(scene.hmi_items()[0]->data.name(), "Next_Dos");
    EXPECT_EQ(scene.active_screen_name, "Dos");
    flush_deletes();
    EXPECT_TRUE(watch.isNull());
    test::wait_ms(200);  // the cancelled delayed release has no item to reach
    EXPECT_EQ(tags.get("C"), 0);
}

TEST_F(HmiItemLifetime, LogoutThatEmptiesTheSceneStopsTheHandler) {
    EmptyingSecurity security;
    security.scene = &scene;
    tags.set_security_source(&security);
    HmiGraphicsObject* button = scene.add_object(
        object({{"kind", "button"},
                {"events",
                 {{"on_press", {Json{{"type", "LOGOUT"}}, set_bit("A")}},
                  {"on_release", {set_bit("B")}},
                  {"on_click", {set_bit("C")}}}}}),
        false, false);
    QPointer<HmiGraphicsObject> watch(button);
    test::left_click(view.viewport(), at(button));
    EXPECT_EQ(security.logouts, std::vector<std::string>{"ACTION"});
    EXPECT_TRUE(scene.hmi_items().empty());
    // the list in progress belongs to the engine's copy; release and click lists never run
    EXPECT_EQ(tags.get("B"), 0);
    EXPECT_EQ(tags.get("C"), 0);
    flush_deletes();
    EXPECT_TRUE(watch.isNull());
    tags.set_security_source(nullptr);
}

TEST_F(HmiItemLifetime, ScreenChangeWhileAnInputIsOpenWritesNothing) {
    test::FakeAudit audit;
    tags.set_audit_source(&audit);
    HmiGraphicsObject* numeric = scene.add_object(object({{"kind", "numeric_input"}, {"tag", "R"}}), false, false);
    QPointer<HmiGraphicsObject> watch(numeric);
    input->during = [this] {
        show_screen("Alarmas");  // a scheduler or function key switched screens meanwhile
        flush_deletes();         // even the deferred delete ran inside the dialog's loop
    };
    test::left_click(view.viewport(), at(numeric));
    QCoreApplication::processEvents();
    EXPECT_EQ(tags.get("R"), 0.0);
    EXPECT_TRUE(audit.actions.empty());
    flush_deletes();
    EXPECT_TRUE(watch.isNull());
    tags.set_audit_source(nullptr);
}

TEST_F(HmiItemLifetime, QueuedInputOfARemovedItemNeverOpens) {
    int opened = 0;
    input->during = [&] { ++opened; };
    HmiGraphicsObject* text = scene.add_object(object({{"kind", "text_input"}, {"tag", "A"}}), false, false);
    test::left_click(view.viewport(), at(text));
    scene.clear_screen();  // before the queued call runs
    flush_deletes();
    EXPECT_EQ(opened, 0);
}

TEST_F(HmiItemLifetime, ClearingTheSceneDuringAPendingReleaseIsSafe) {
    HmiGraphicsObject* button = scene.add_object(
        object({{"kind", "button"},
                {"events", {{"on_press", {Json{{"type", "MOMENTARY_BIT"}, {"tag", "C"}, {"release_delay_ms", 80}}}}}}}),
        false, false);
    test::left_click(view.viewport(), at(button));
    EXPECT_EQ(tags.get("C"), 1);
    scene.clear_screen();
    flush_deletes();
    test::wait_ms(150);
    EXPECT_EQ(tags.get("C"), 1);  // the item is gone with its timer
}

}  // namespace
}  // namespace orva
