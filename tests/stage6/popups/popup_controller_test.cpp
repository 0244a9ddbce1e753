// Popup controller with real scenes, views and action engines offscreen: the refusals,
// two modeless windows and close_current, the minimum size and fit with the aspect kept
// (review PNG), the scene and view it uses, momentary release on close, closing on a user
// change, CHANGE_SCREEN inside a popup, close_all inside a modal exec and a controller gone inside it, a bad size
// setting, and OPEN_POPUP / CLOSE_POPUP through the action engine.
#include "stage6/popups/popup_controller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include "core/action_engine.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/hmi_graphics_object.h"
#include "designer/hmi_scene.h"
#include "designer/hmi_view.h"
#include "tests/support/fake_engines.h"
#include "tests/support/gui/snapshots.h"

namespace orva {
namespace {

// Opens popups on a small project and judges them by the returned result, the controller's window
// list and the values of the tags A and B. A closed window leaves the list at once but is
// destroyed only by a deferred delete, so tests flush those before they expect a QPointer to be
// null. Each test makes its own controller, which is given pointers to the fixture's project, tags
// and security and therefore has to go before them. A modal popup blocks inside open, so those
// tests queue a timer beforehand to act while it is up.
void flush_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// With a release delay of 0 the tag can be read straight after the popup closes.
Json momentary(const std::string& tag) { return Json{{"type", "MOMENTARY_BIT"}, {"tag", tag}, {"release_delay_ms", 0}}; }

class PopupControllerTest : public ::testing::Test {
protected:
    PopupControllerTest() : project(&tags) {
        // A and B start at 1, as if their buttons were held, so a release shows as 0 without any
        // mouse press.
        tags.add("A", "", "BOOL", "SIM", 1);
        tags.add("B", "", "BOOL", "SIM", 1);
        tags.add("V", "", "REAL", "SIM", 12.5);
        project.add_screen("Motor", "popup", 400, 300);
        project.add_screen("Oculta", "popup", 400, 300);
        Screen& motor = *project.screens.find("Motor");
        // The screen stores plain records, so the object is built and then turned back into its
        // dictionary form.
        motor.objects.push_back(HmiObject::from_dict(Json{{"kind", "button"}, {"x", 20}, {"y", 20}, {"width", 160},
                                                          {"height", 60}, {"text", "Marcha"},
                                                          {"events", {{"on_press", {momentary("A")}}}}})
                                    .to_dict());
        motor.objects.push_back(HmiObject::from_dict(Json{{"kind", "button"}, {"x", 200}, {"y", 20}, {"width", 160},
                                                          {"height", 60}, {"text", "Paro"},
                                                          {"events", {{"on_press", {momentary("B")}}}}})
                                    .to_dict());
        project.popup_settings = Json{{"Motor", Json{{"enabled", true}}}, {"Oculta", Json{{"enabled", false}}}};
    }
    // Replaces the whole record, so each caller has to give "enabled" again or the popup loses it.
    void settings(const Json& record) { project.popup_settings["Motor"] = record; }

    // The project is constructed with a pointer to the tags, so the tags must be declared first.
    TagStore tags;
    HmiProject project;
    test::FakeSecurity security;
};

TEST_F(PopupControllerTest, RefusalsOpenNothing) {
    security.refused_screens = {"Motor"};
    PopupController controller(&project, &tags, {}, &security);
    // The constructor registers the controller with the tag store, which is how action engines
    // find it.
    EXPECT_EQ(tags.popup_source(), static_cast<PopupSource*>(&controller));
    struct Case {
        const char* screen;
        const char* message;
    };
    for (const Case& c : {Case{"Nada", "Pantalla inexistente."},
                          Case{"Oculta", "La pantalla no está habilitada como Popup."},
                          Case{"Motor", "Permiso denegado."}}) {
        SCOPED_TRACE(c.screen);
        const OpResult r = controller.open(c.screen);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
    }
    // Only the permission refusal is reported to security. The unknown and the disabled screen are
    // turned away without a denial being recorded.
    EXPECT_EQ(security.denials, (std::vector<std::pair<std::string, std::string>>{{"SCREEN_VIEW", "Popup Motor"}}));
    EXPECT_TRUE(controller.windows().empty());
    const OpResult none = controller.close_current();
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.message, "No hay Popup abierto.");
    // Security switched off lets it through.
    security.enabled = false;
    EXPECT_TRUE(controller.open("Motor").ok);
}

TEST_F(PopupControllerTest, TwoModelessWindowsAndCloseCurrentClosesTheNewest) {
    PopupController controller(&project, &tags);
    EXPECT_EQ(controller.open("Motor").message, "Popup abierto.");
    // Opening the same screen again makes a second window; it does not reuse the first.
    EXPECT_TRUE(controller.open("Motor").ok);
    auto windows = controller.windows();
    ASSERT_EQ(windows.size(), 2u);
    QPointer<PopupWindow> first = windows[0], second = windows[1];
    EXPECT_TRUE(second->isVisible());
    const OpResult r = controller.close_current();
    EXPECT_EQ(r.message, "Popup cerrado.");
    // The list runs from oldest to newest, and close_current takes the last one.
    EXPECT_EQ(controller.windows(), std::vector<PopupWindow*>{first.data()});
    flush_deletes();
    // The pointer becomes null only now: closing schedules the deletion, and the flush carries it
    // out.
    EXPECT_TRUE(second.isNull());
    EXPECT_FALSE(first.isNull());
    // The window's own close button takes the same way out.
    first->close();
    EXPECT_TRUE(controller.windows().empty());
    flush_deletes();
    EXPECT_TRUE(first.isNull());
}

TEST_F(PopupControllerTest, SmallSizeGrowsToTheMinimumAndTheContentFitsWithItsAspect) {
    // Width 100 comes out as 320, and height 0 as 300, which is the screen's own height.
    settings(Json{{"enabled", true}, {"window_width", 100}, {"window_height", 0}, {"always_on_top", true}});
    PopupController controller(&project, &tags);
    ASSERT_TRUE(controller.open("Motor").ok);
    PopupWindow* w = controller.windows().at(0);
    EXPECT_EQ(w->width(), 320);
    EXPECT_EQ(w->height(), 300);
    EXPECT_EQ(w->windowTitle(), "Motor");
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(w->isModal());
    // Lets the pending show and resize events arrive before the view's scale is read.
    QApplication::processEvents();
    const QTransform t = w->view()->transform();
    // A window 320 wide leaves at most 320 / 400 = 0.8 for the screen's width, so the scale must
    // drop below 1. Equal factors on both axes mean the aspect is kept.
    EXPECT_LT(t.m11(), 1.0);
    EXPECT_DOUBLE_EQ(t.m11(), t.m22());
    EXPECT_EQ(w->scene()->hmi_items().size(), 2u);
    for (auto* item : w->scene()->hmi_items()) EXPECT_TRUE(item->isVisible());
    EXPECT_TRUE(test::save_snapshot(w, "popup_controller_motor_320"));
}

// What the window takes from the scene and view: keyboard settings, run mode for loaded and
// later items, the screen's objects, its background colour and the objects' security state.
TEST_F(PopupControllerTest, WindowUsesTheSceneAndViewAsContracted) {
    project.runtime_settings["virtual_keyboard"] = Json{{"enabled", true}};
    project.screens.find("Motor")->background = "#204060";
    project.screens.find("Motor")->background_mode = "color";
    security.allow_view = false;
    // This security source is set on the tag store, not passed to the controller, so it governs
    // the objects inside the popup and does not stop the popup from opening.
    tags.set_security_source(&security);
    PopupController controller(&project, &tags);
    ASSERT_TRUE(controller.open("Motor").ok);
    PopupWindow* w = controller.windows().at(0);
    HmiScene* scene = w->scene();
    // The scene receives the whole runtime settings record, not just its virtual_keyboard part.
    EXPECT_EQ(scene->virtual_keyboard_settings, project.runtime_settings);
    ASSERT_EQ(scene->hmi_items().size(), 2u);
    for (auto* item : scene->hmi_items()) {
        EXPECT_TRUE(item->runtime_mode);
        EXPECT_FALSE(item->isVisible());  // refused by the security source
    }
    EXPECT_EQ(scene->sceneRect(), QRectF(0, 0, 400, 300));
    QApplication::processEvents();
    const QImage drawn = w->view()->viewport()->grab().toImage();
    // The buttons end at y 80, so (10, 290) shows nothing but background. mapFromScene gives
    // viewport coordinates, which is why the viewport was grabbed.
    const QPoint corner = w->view()->mapFromScene(QPointF(10, 290));
    EXPECT_EQ(drawn.pixelColor(corner), QColor("#204060"));
    security.allow_view = true;
    // Calling configure without arguments makes the items of windows already open check their
    // permissions again.
    controller.configure();
    for (auto* item : scene->hmi_items()) EXPECT_TRUE(item->isVisible());
    // The security object is declared after the tags and so is destroyed before them; clearing the
    // pointer keeps the tag store from holding a dead one.
    tags.set_security_source(nullptr);
}

TEST_F(PopupControllerTest, ClosingReleasesEveryMomentaryButtonAtOnce) {
    PopupController controller(&project, &tags);
    ASSERT_TRUE(controller.open("Motor").ok);
    // Opening alone releases nothing, so the zeros below come from the close.
    EXPECT_EQ(tags.get("A"), 1);
    EXPECT_TRUE(controller.close_current().ok);
    // No events are processed in between, so the release is written during the close itself, for
    // both buttons.
    EXPECT_EQ(tags.get("A"), 0);
    EXPECT_EQ(tags.get("B"), 0);
}

TEST_F(PopupControllerTest, UserChangeClosesPopupsTheNewUserMayNotSee) {
    PopupController controller(&project, &tags, {}, &security);
    ASSERT_TRUE(controller.open("Motor").ok);
    QPointer<PopupWindow> w = controller.windows().at(0);
    controller.configure();
    // A popup the user may still see survives configure.
    EXPECT_EQ(controller.windows().size(), 1u);
    security.refused_screens = {"Motor"};
    // The open window's screen is checked again with the new refusal in place, and the window is
    // closed without being asked.
    controller.configure(nullptr, &security);
    EXPECT_TRUE(controller.windows().empty());
    flush_deletes();
    EXPECT_TRUE(w.isNull());
}

TEST_F(PopupControllerTest, CloseAllInsideAModalExecReturnsCleanly) {
    settings(Json{{"enabled", true}, {"modal", true}});
    PopupController controller(&project, &tags);
    bool ran = false;
    // Must be queued before open, which does not return until the popup closes. The zero timer
    // then fires inside the popup's own event loop.
    QTimer::singleShot(0, &controller, [&] {
        ran = true;
        ASSERT_EQ(controller.windows().size(), 1u);
        EXPECT_TRUE(controller.windows()[0]->isModal());
        controller.close_all();
    });
    const OpResult r = controller.open("Motor");
    EXPECT_TRUE(ran);
    EXPECT_TRUE(r.ok);
    // The result tells whether the popup opened, so it is a success even though the window has
    // already gone when open returns.
    EXPECT_EQ(r.message, "Popup abierto.");
    EXPECT_TRUE(controller.windows().empty());
    flush_deletes();
    EXPECT_EQ(tags.get("A"), 0);
}

// A project reload inside the modal popup's exec takes the controller with it.
TEST_F(PopupControllerTest, ControllerGoneInsideAModalExecIsNotTouchedAfterwards) {
    settings(Json{{"enabled", true}, {"modal", true}});
    auto controller = std::make_unique<PopupController>(&project, &tags);
    // The raw pointer is needed because the timer empties the unique_ptr while open is still
    // running on the object.
    PopupController* raw = controller.get();
    QTimer::singleShot(0, [&] { controller.reset(); });
    const OpResult r = raw->open("Motor");
    // By now the controller is destroyed, so after the modal loop ends open may use only locals
    // and must not read a member.
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(controller, nullptr);
    // The destructor withdraws the controller from the tag store, so no later action can reach it.
    EXPECT_EQ(tags.popup_source(), nullptr);
    flush_deletes();
    EXPECT_EQ(tags.get("A"), 0);
}

TEST_F(PopupControllerTest, SizeThatIsNotANumberRaises) {
    settings(Json{{"enabled", true}, {"window_width", "ancho"}});
    PopupController controller(&project, &tags);
    // Text in place of a number is an error, not a reason to use the default size, and the check
    // below shows that no half-made window stays listed.
    EXPECT_ANY_THROW(controller.open("Motor"));
    EXPECT_TRUE(controller.windows().empty());
}

TEST_F(PopupControllerTest, ChangeScreenInsideAPopupSwitchesTheMainViewAndLeavesItOpen) {
    std::vector<std::string> switched;
    // The third argument is the callback that switches the main view; here it only records the
    // names it is given.
    PopupController controller(&project, &tags, [&](const std::string& screen) { switched.push_back(screen); });
    ASSERT_TRUE(controller.open("Motor").ok);
    PopupWindow* w = controller.windows().at(0);
    // Runs the action on the popup's own engine, as a button inside the popup would.
    EXPECT_TRUE(w->scene()->action_engine->execute(Json{{"type", "CHANGE_SCREEN"}, {"screen", "Principal"}}));
    EXPECT_EQ(switched, std::vector<std::string>{"Principal"});
    EXPECT_EQ(controller.windows(), std::vector<PopupWindow*>{w});
    // Escape (reject) takes the same way out as the close button.
    w->reject();
    EXPECT_TRUE(controller.windows().empty());
}

TEST_F(PopupControllerTest, ActionEngineOpensAndClosesThroughThePopupSource) {
    PopupController controller(&project, &tags);
    // The engine is given only the tag store and reaches the controller through the popup source
    // registered there.
    ActionEngine engine(tags);
    EXPECT_TRUE(engine.execute(Json{{"type", "OPEN_POPUP"}, {"screen", "Motor"}}));
    ASSERT_EQ(controller.windows().size(), 1u);
    // A refusal by the controller comes back as a failed action.
    EXPECT_FALSE(engine.execute(Json{{"type", "OPEN_POPUP"}, {"screen", "Oculta"}}));
    EXPECT_TRUE(engine.execute(Json{{"type", "CLOSE_POPUP"}}));
    EXPECT_TRUE(controller.windows().empty());
    // The popup is already closed, so a second CLOSE_POPUP fails just as close_current does with
    // nothing open.
    EXPECT_FALSE(engine.execute(Json{{"type", "CLOSE_POPUP"}}));
}

}  // namespace
}  // namespace orva
