// The screen item as the operator's control: security gates (fail closed), momentary bits
// with delayed, cancelled and forced releases, direct writes with their two audit records,
// operator input through a scripted provider, sliders and the alarm viewer's menu.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCursor>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QMenu>

#include <memory>

#include "core/action_engine.h"
#include "core/base/coerce.h"
#include "core/tag_store.h"
#include "designer/hmi_graphics_object.h"
#include "designer/hmi_scene.h"
#include "designer/input_provider.h"
#include "tests/support/fake_engines.h"
#include "tests/support/gui/gui_events.h"

namespace orva {
namespace {

HmiObject object(const Json& fields) { return HmiObject::from_dict(fields); }

Json momentary(const std::string& tag, const Json& delay) {
    return Json{{"type", "MOMENTARY_BIT"}, {"tag", tag}, {"release_delay_ms", delay}};
}

// Stands in for the operator's dialogs. Each call first keeps a copy of the request, then returns
// the preset answer. Answers are not used up: they serve later prompts too until a test changes or
// resets them.
class ScriptedInput : public InputProvider {
public:
    std::optional<Json> get_number(const NumericInputRequest& request) override {
        numbers.push_back(request);
        if (during) during();
        return number;
    }
    std::optional<std::string> get_text(const TextInputRequest& request) override {
        texts.push_back(request);
        if (during) during();
        return text;
    }
    // An empty optional plays the operator who cancels the dialog, and it is the state each test
    // starts with.
    std::optional<Json> number;
    std::optional<std::string> text;
    std::function<void()> during;
    std::vector<NumericInputRequest> numbers;
    std::vector<TextInputRequest> texts;
};

// Each test gets its own store, engine and scene. Security and audit stay detached until
// with_security() or with_audit() is called, so a test without them sees items with neither gates
// nor records.
class HmiItemRuntime : public ::testing::Test {
protected:
    // The second argument of set_active_screen is the name that audit records later carry as their
    // screen. Runtime mode is switched on before any item is added, because in edit mode the
    // operating gates do not apply.
    void SetUp() override {
        scene.input_provider = input;
        scene.set_active_screen("SCREEN_1", "Principal");
        scene.set_runtime_mode(true);
        for (const char* name : {"A", "B"}) tags.add(name);
        tags.add("R", "", "REAL", "SIM", 0.0);
        tags.add("S", "", "STRING", "SIM", "");
    }
    // Refreshing at once applies the current security state to the item's visibility and cursor.
    // Set refusals before calling this, or refresh again afterwards. The scene owns the returned
    // item, so tests must not delete it.
    HmiGraphicsObject* add(const Json& fields) {
        HmiGraphicsObject* item = scene.add_object(object(fields), false, false, false);
        item->refresh_security();
        return item;
    }
    void with_security() { tags.set_security_source(&security); }
    void with_audit() { tags.set_audit_source(&audit); }
    // Sends the event straight to the item, with no view and no hit test, so even a position
    // outside the item reaches its handler. That is how the slider test can press at x = -10.
    void send(HmiGraphicsObject* item, QEvent::Type type, QPointF pos = {5, 5}) {
        QGraphicsSceneMouseEvent event(type);
        event.setPos(pos);
        event.setScenePos(item->mapToScene(pos));
        event.setButton(Qt::LeftButton);
        // Qt reports the buttons still held after the event here, so a release of the only button
        // carries none, while button() still names the one that changed.
        event.setButtons(type == QEvent::GraphicsSceneMouseRelease ? Qt::NoButton : Qt::LeftButton);
        // Starting from not accepted makes the check below meaningful: the flag can only be true
        // if the item's handling set it.
        event.setAccepted(false);
        scene.sendEvent(item, &event);
        EXPECT_TRUE(event.isAccepted());
    }
    void press(HmiGraphicsObject* item, QPointF pos = {5, 5}) { send(item, QEvent::GraphicsSceneMousePress, pos); }
    void release(HmiGraphicsObject* item) { send(item, QEvent::GraphicsSceneMouseRelease); }
    // Runs the queued calls but does not wait for release delays, so a bit with a 500 ms delay is
    // still set when this returns.
    void click(HmiGraphicsObject* item, QPointF pos = {5, 5}) {
        press(item, pos);
        release(item);
        QCoreApplication::processEvents();  // inputs open from a queued call
    }
    // Keeps the order of recording and the duplicates, so comparing with a one-element list also
    // proves that nothing was recorded twice.
    std::vector<std::string> audited_types() const {
        std::vector<std::string> out;
        for (const auto& a : audit.actions) out.push_back(a.action_type);
        return out;
    }

    // Declaration order matters. The engine takes the store and the scene takes pointers to both,
    // so they must exist first. Destruction runs in reverse, which removes the scene and its items
    // while the store, the engine and the fakes are still alive.
    TagStore tags;
    ActionEngine engine{tags};
    test::FakeSecurity security;
    test::FakeAudit audit;
    // The fixture keeps its own handle to the provider given to the scene, so a test can change
    // the answers and read the requests at any time.
    std::shared_ptr<ScriptedInput> input = std::make_shared<ScriptedInput>();
    HmiScene scene{&tags, &engine};
};

TEST_F(HmiItemRuntime, MomentaryReleaseFollowsEachDelay) {
    auto* button = add({{"kind", "button"}, {"events", {{"on_press", {momentary("A", 0), momentary("B", 500)}}}}});
    press(button);
    EXPECT_EQ(tags.get("A"), 1);
    EXPECT_EQ(tags.get("B"), 1);
    EXPECT_TRUE(button->button_pressed());
    release(button);
    EXPECT_FALSE(button->button_pressed());
    // No event loop has run since the release, so a zero delay has to write the 0 within the
    // release event itself and not from a timer.
    EXPECT_EQ(tags.get("A"), 0);
    EXPECT_EQ(tags.get("B"), 1);
    // Leaves 250 ms of slack beyond the 500 ms delay, so that a slow timer does not fail the test.
    test::wait_ms(750);
    EXPECT_EQ(tags.get("B"), 0);
}

// Timeline: the click at 0 ms plans B's release for 500 ms, the press at 200 ms cancels it, and
// the check comes at about 750 ms. Had the first plan survived, B would have been 0 by then. The
// second release starts a full new delay.
TEST_F(HmiItemRuntime, PressWithinTheDelayCancelsThePendingRelease) {
    auto* button = add({{"kind", "button"}, {"events", {{"on_press", {momentary("A", 0), momentary("B", 500)}}}}});
    click(button);
    test::wait_ms(200);
    press(button);
    test::wait_ms(550);
    EXPECT_EQ(tags.get("B"), 1);  // the first release never came
    release(button);
    EXPECT_EQ(tags.get("A"), 0);
    test::wait_ms(750);
    EXPECT_EQ(tags.get("B"), 0);
}

// Momentary actions are gathered from the click, press and release events together, and an action
// counts as a duplicate when tag and delay both match. A delay of 0.7 becomes 0 and so merges with
// 0, while 0 and 100 on the same tag stay two actions. The type is matched without regard to case.
TEST_F(HmiItemRuntime, MomentaryActionsAreDeduplicatedAndDelaysClamped) {
    const struct {
        const char* name;
        Json events;
        std::size_t count;
    } cases[] = {
        {"same tag and delay", {{"on_click", {momentary("A", 0)}}, {"on_press", {momentary("A", 0)}}}, 1},
        {"delay as real", {{"on_click", {momentary("A", 0)}}, {"on_release", {momentary("A", 0.7)}}}, 1},
        {"other delay", {{"on_click", {momentary("A", 0)}}, {"on_press", {momentary("A", 100)}}}, 2},
        {"lower case type", {{"on_press", {Json{{"type", "momentary_bit"}, {"tag", "B"}}}}}, 1},
        {"not momentary", {{"on_press", {Json{{"type", "SET_BIT"}, {"tag", "B"}}}}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* item = add({{"kind", "button"}, {"events", c.events}});
        EXPECT_EQ(item->_momentary_actions().size(), c.count);
    }
    // Audit is attached only now, after the table, so the one expected record can come only from
    // the button pressed below.
    with_audit();
    auto* once = add({{"kind", "button"}, {"events", cases[0].events}});
    press(once);
    // The same action sits under on_click and on_press. A single record shows that the press ran
    // it once, not once for each event that lists it.
    EXPECT_EQ(audited_types(), std::vector<std::string>{"MOMENTARY_BIT"});
    // a negative delay releases at once
    auto* negative = add({{"kind", "button"}, {"events", {{"on_press", {momentary("B", -40)}}}}});
    press(negative);
    release(negative);
    EXPECT_EQ(tags.get("B"), 0);
}

// Covers the two states a momentary bit can be left in: A is still held down, while B's button is
// already up and its 500 ms release is waiting. The forced release must clear both without running
// the event loop.
TEST_F(HmiItemRuntime, ForcedReleaseWritesAtOnceAndPendingNeverFires) {
    auto* held = add({{"kind", "button"}, {"events", {{"on_press", {momentary("A", 0)}}}}});
    auto* pending = add({{"kind", "bit_switch"}, {"events", {{"on_press", {momentary("B", 500)}}}}});
    press(held);
    click(pending);
    EXPECT_EQ(tags.get("B"), 1);
    scene.release_all_momentary();
    EXPECT_EQ(tags.get("A"), 0);
    EXPECT_EQ(tags.get("B"), 0);
    EXPECT_FALSE(held->momentary_active() || held->button_pressed());
    // Setting B again by hand exposes a leftover timer: if the 500 ms release were still planned,
    // it would write 0 during the 650 ms wait.
    tags.set("B", 1);
    test::wait_ms(650);
    EXPECT_EQ(tags.get("B"), 1);
    // pressed or not: an untouched button's bits are written too
    tags.set("A", 1);
    // No security source is attached here, so nothing refuses the write for the untouched button.
    // The next test covers the refused case.
    scene.release_all_momentary();
    EXPECT_EQ(tags.get("A"), 0);
}

TEST_F(HmiItemRuntime, ForcedReleaseSkipsRefusedUntouchedButtonsSilently) {
    with_security();
    with_audit();
    auto* untouched = add({{"kind", "button"}, {"events", {{"on_click", {momentary("A", 0)}}}}});
    auto* held = add({{"kind", "button"}, {"events", {{"on_press", {momentary("B", 0)}}}}});
    press(held);
    tags.set("A", 1);
    // The refusal must come after the press. Set earlier, it would have blocked the press as well,
    // and there would be no held button to release.
    security.refused_types = {"MOMENTARY_BIT"};  // the user lost TAG_WRITE meanwhile
    // Drops the record left by the press, so the check for an empty list below speaks only about
    // the forced release.
    audit.actions.clear();
    scene.release_all_momentary();
    EXPECT_EQ(tags.get("A"), 1);  // nobody pressed it: no write, no refusal
    // the held one still goes through the engine, which refuses and reports it
    ASSERT_EQ(security.denials.size(), 1u);
    EXPECT_EQ(security.denials[0].first, "TAG_WRITE");
    // A refused action leaves a denial with the security source but no action record, since
    // nothing was written.
    EXPECT_TRUE(audit.actions.empty());
    security.denials.clear();
    // The held state ends with the first forced release even though its write was refused.
    // Otherwise every later call would report the same denial again.
    scene.release_all_momentary();  // nothing held now
    EXPECT_TRUE(security.denials.empty());
    (void)untouched;
}

// A bit switch flips its own tag only when it has no actions. With a momentary action on B,
// pressing it leaves A at 1. Without events, a click turns A from 1 to 0 and leaves one action
// record and one tag change.
TEST_F(HmiItemRuntime, BitSwitchTogglesOnlyWithoutActions) {
    with_audit();
    tags.set("A", 1);
    auto* momentary_click =
        add({{"kind", "bit_switch"}, {"tag", "A"}, {"events", {{"on_click", {momentary("B", 0)}}}}});
    press(momentary_click);
    EXPECT_EQ(tags.get("A"), 1);
    // The action is listed under on_click, yet the bit is set by the press alone: a momentary bit
    // follows the button being down, whichever event names it.
    EXPECT_EQ(tags.get("B"), 1);
    release(momentary_click);
    auto* plain = add({{"kind", "bit_switch"}, {"name", "Bomba"}, {"tag", "A"}});
    // The first switch has left records of its own, so both lists are emptied to let the counts
    // below describe just the plain switch.
    audit.actions.clear();
    audit.tag_changes.clear();
    click(plain);
    EXPECT_EQ(tags.get("A"), 0);
    ASSERT_EQ(audit.actions.size(), 1u);
    const AuditAction& a = audit.actions[0];
    EXPECT_EQ(a.action_type, "TOGGLE_TAG_DIRECT");
    // No user has been set on the store, so the record falls back to this default name. The next
    // test sets one and finds it in the record.
    EXPECT_EQ(a.user_name, "OPERADOR");
    EXPECT_EQ(a.description, "Bomba");
    EXPECT_EQ(a.object_name, "Bomba");
    EXPECT_EQ(a.screen, "Principal");
    EXPECT_EQ(a.old_value, 1);
    EXPECT_EQ(a.new_value, 0);
    EXPECT_EQ(a.details, (Json{{"direct_object_write", true}}));
    ASSERT_EQ(audit.tag_changes.size(), 1u);
    EXPECT_EQ(audit.tag_changes[0].action_type, "TOGGLE_TAG_DIRECT");
    EXPECT_EQ(audit.tag_changes[0].new_value, 0);
}

// In online mode a write to a device tag does not show in the store at once. The record must
// therefore take its new value from the request: reading the tag back would log 0 to 0 for a
// toggle that asked for 1.
TEST_F(HmiItemRuntime, ToggleOfAPendingDeviceWriteRecordsTheRequestedValue) {
    with_audit();
    tags.add("D", "DB1.DBX0.0", "BOOL", "S7", 0, "", "DEV1");
    tags.set_online_mode(true);
    tags.set_current_user("ana");
    auto* sw = add({{"kind", "bit_switch"}, {"tag", "D"}});
    sw->data.set("name", "");
    click(sw);
    EXPECT_EQ(tags.get("D"), 0);  // the device has not answered yet
    ASSERT_EQ(audit.actions.size(), 1u);
    EXPECT_EQ(audit.actions[0].old_value, 0);
    EXPECT_EQ(audit.actions[0].new_value, 1);
    EXPECT_EQ(audit.actions[0].user_name, "ana");
    EXPECT_EQ(audit.actions[0].description, "D");  // no name: the tag
}

// An input object writes its tag directly, so the object itself is gated by TAG_WRITE. The refusal
// shows in the arrow cursor and, on a click, as one denial naming the object, and the provider is
// never asked.
TEST_F(HmiItemRuntime, RefusedInputReportsAndOpensNothing) {
    with_security();
    security.refused_permissions = {"TAG_WRITE"};
    input->number = Json(5.0);
    auto* numeric = add({{"kind", "numeric_input"}, {"name", "Consigna"}, {"tag", "R"}});
    EXPECT_FALSE(numeric->_can_operate_runtime());
    EXPECT_EQ(numeric->cursor().shape(), Qt::ArrowCursor);
    click(numeric);
    EXPECT_TRUE(input->numbers.empty());
    EXPECT_EQ(security.denials,
              (std::vector<std::pair<std::string, std::string>>{{"TAG_WRITE", "Objeto Consigna"}}));
    // the same user's button runs actions whose own permission is held
    auto* button = add({{"kind", "button"}, {"events", {{"on_click", {Json{{"type", "SET_BIT"}, {"tag", "A"}}}}}}});
    // A button is not gated by TAG_WRITE as an object. The permission check is left to each
    // action, and SET_BIT is not among the refused types here.
    EXPECT_TRUE(button->_can_operate_runtime());
    EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
    click(button);
    EXPECT_EQ(tags.get("A"), 1);
}

// The button has actions on press, click and release, but one click gives a single denial: the
// press is refused and the release that follows adds no second report.
TEST_F(HmiItemRuntime, MissingOperateRolesRunNothing) {
    with_security();
    security.allow_operate = false;
    auto* button = add({{"kind", "button"},
                        {"name", "Marcha"},
                        {"events",
                         {{"on_press", {Json{{"type", "SET_BIT"}, {"tag", "A"}}, momentary("B", 0)}},
                          {"on_click", {Json{{"type", "SET_BIT"}, {"tag", "A"}}}},
                          {"on_release", {Json{{"type", "SET_BIT"}, {"tag", "A"}}}}}}});
    click(button);
    EXPECT_EQ(tags.get("A"), 0);
    EXPECT_EQ(tags.get("B"), 0);
    EXPECT_EQ(security.denials.size(), 1u);
    // Shows where the refusal happens: the item stops before handing over an action, so the check
    // by action type is never made.
    EXPECT_TRUE(security.checked_types.empty());  // no action reached the engine
}

// A security source that fails counts as a refusal, for viewing as well as operating, so an error
// hides the item instead of opening it.
TEST_F(HmiItemRuntime, GatesFailClosed) {
    with_security();
    auto* button = add({{"kind", "button"}});
    EXPECT_TRUE(button->isVisible());
    security.raise = "engine down";
    EXPECT_FALSE(button->_can_view_runtime());
    EXPECT_FALSE(button->_can_operate_runtime());
    // The gates above are asked directly, but the item's visibility is brought up to date by a
    // refresh, so each change of the fake is followed by one before isVisible() is checked.
    scene.refresh_security();
    EXPECT_FALSE(button->isVisible());
    security.raise.reset();
    security.allow_view = false;
    scene.refresh_security();
    EXPECT_FALSE(button->isVisible());
    security.allow_view = true;
    scene.refresh_security();
    EXPECT_TRUE(button->isVisible());
    // edit mode: everything visible and operable
    security.allow_view = false;
    // View permission is still refused at this point, so the item can be visible only because edit
    // mode skips the gates.
    scene.set_runtime_mode(false);
    button->refresh_security();
    EXPECT_TRUE(button->isVisible());
    EXPECT_TRUE(button->_can_view_runtime() && button->_can_operate_runtime());
}

// With the audit gate closed, objects that write a tag by themselves are refused, since their
// write could not be recorded. A bit switch changes sides with its events: without any it toggles
// its tag directly and is refused, with a momentary action it behaves like a button and stays
// operable.
TEST_F(HmiItemRuntime, StrictAuditRefusesDirectWritersButNotButtons) {
    with_security();
    with_audit();
    audit.gate_open = false;
    const struct {
        Json fields;
        bool operable;
    } cases[] = {
        {{{"kind", "numeric_input"}}, false},
        {{{"kind", "text_input"}}, false},
        {{{"kind", "slider"}}, false},
        {{{"kind", "bit_switch"}}, false},
        {{{"kind", "bit_switch"}, {"events", {{"on_release", {momentary("A", 0)}}}}}, true},
        {{{"kind", "button"}}, true},
        {{{"kind", "gauge"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields.dump());
        EXPECT_EQ(add(c.fields)->_can_operate_runtime(), c.operable);
    }
}

// If a missing TAG_WRITE blocked the whole button, a guest could never log in to gain that
// permission. The click must reach the security source as a login request and leave no denial.
TEST_F(HmiItemRuntime, LoginButtonStaysOperableForAGuest) {
    with_security();
    tags.set_current_user("GUEST");
    security.refused_permissions = {"TAG_WRITE"};
    auto* login = add({{"kind", "button"}, {"events", {{"on_click", {Json{{"type", "LOGIN"}}}}}}});
    click(login);
    EXPECT_EQ(security.requests, std::vector<std::string>{"login"});
    EXPECT_TRUE(security.denials.empty());
}

// The keyboard needs all three conditions: the general switch on, the numeric switch on and an
// input mode other than "none". Mode "numeric" does not override a numeric switch that is off, and
// missing settings count as off.
TEST_F(HmiItemRuntime, NumericInputChoosesKeyboardOrDialog) {
    const struct {
        Json settings;
        const char* mode;
        bool keyboard;
    } cases[] = {
        {{{"virtual_keyboard_enabled", true}, {"virtual_keyboard_numeric", true}}, "inherit", true},
        {{{"virtual_keyboard_enabled", true}, {"virtual_keyboard_numeric", true}}, "none", false},
        {{{"virtual_keyboard_enabled", true}, {"virtual_keyboard_numeric", false}}, "numeric", false},
        {{{"virtual_keyboard_enabled", false}, {"virtual_keyboard_numeric", true}}, "inherit", false},
        {Json::object(), "inherit", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings.dump() + c.mode);
        scene.set_virtual_keyboard_settings(c.settings);
        // Emptied for each case, so index 0 is always the request of the item clicked just below.
        input->numbers.clear();
        click(add({{"kind", "numeric_input"}, {"input_mode", c.mode}}));
        ASSERT_EQ(input->numbers.size(), 1u);
        EXPECT_EQ(input->numbers[0].virtual_keyboard, c.keyboard);
    }
}

TEST_F(HmiItemRuntime, NumericEntryWritesAndAudits) {
    with_audit();
    tags.set("S", "no number");
    auto* text_tag = add({{"kind", "numeric_input"}, {"tag", "S"}, {"text", ""}});
    text_tag->data.set("name", "");
    click(text_tag);
    ASSERT_EQ(input->numbers.size(), 1u);
    // The tag holds "no number", which cannot be read as a number, so the dialog starts from 0.0
    // instead of failing.
    EXPECT_EQ(input->numbers[0].current, 0.0);
    // Name and text are both empty here, so the title and the label fall back to built-in wording.
    // The second item below supplies its own.
    EXPECT_EQ(input->numbers[0].title, "Ingresar valor");
    EXPECT_EQ(input->numbers[0].label, "Valor");
    EXPECT_TRUE(audit.actions.empty());  // cancelled: nothing written or recorded

    tags.set("R", 12.5);
    input->number = Json(42.25);
    auto* numeric = add({{"kind", "numeric_input"}, {"tag", "R"}, {"name", "Consigna"}, {"text", "Temperatura"},
                         {"min_value", 0}, {"max_value", 100.0}, {"decimals", 2}});
    click(numeric);
    ASSERT_EQ(input->numbers.size(), 2u);
    const NumericInputRequest& r = input->numbers[1];
    EXPECT_EQ(r.title, "Consigna");
    EXPECT_EQ(r.label, "Temperatura");
    EXPECT_EQ(r.current, 12.5);
    // The limits travel to the provider as Json in the form they were stored: 0 stays an integer
    // and 100.0 a real.
    EXPECT_TRUE(r.minimum.is_number_integer());  // stored form kept
    EXPECT_TRUE(r.maximum.is_number_float());
    EXPECT_EQ(r.decimals, 2);
    EXPECT_EQ(r.parent, nullptr);  // no view
    EXPECT_EQ(tags.get("R"), 42.25);
    ASSERT_EQ(audit.actions.size(), 1u);
    EXPECT_EQ(audit.actions[0].action_type, "SET_ANALOG_DIRECT");
    EXPECT_EQ(audit.actions[0].old_value, 12.5);
    EXPECT_EQ(audit.actions[0].new_value, 42.25);
    EXPECT_EQ(audit.tag_changes.size(), 1u);

    // disabled input: nothing opens; no tag: the dialog opens but nothing is written
    click(add({{"kind", "numeric_input"}, {"input_enabled", false}}));
    EXPECT_EQ(input->numbers.size(), 2u);
    click(add({{"kind", "numeric_input"}}));
    // The script still answers 42.25, so this dialog is confirmed, not cancelled. With no tag
    // there is no target for the value, and the record count stays at 1.
    EXPECT_EQ(input->numbers.size(), 3u);
    EXPECT_EQ(audit.actions.size(), 1u);
}

TEST_F(HmiItemRuntime, TextEntryIsCutAndPasswordsMasked) {
    with_audit();
    input->text = "ABCDEFGHIJ";
    auto* plain = add({{"kind", "text_input"}, {"tag", "S"}, {"input_max_length", 8}});
    click(plain);
    // The provider ignores the length limit and returns all ten letters, so the item itself must
    // cut them to eight before writing.
    EXPECT_EQ(tags.get("S"), "ABCDEFGH");
    ASSERT_EQ(input->texts.size(), 1u);
    EXPECT_FALSE(input->texts[0].virtual_keyboard);
    EXPECT_EQ(input->texts[0].max_length, 8);

    scene.set_virtual_keyboard_settings({{"virtual_keyboard_enabled", true}, {"virtual_keyboard_alphanumeric", true}});
    tags.set("S", "abc");
    input->text = "señal1";
    audit.actions.clear();
    audit.tag_changes.clear();
    auto* secret = add({{"kind", "text_input"}, {"name", "Clave"}, {"tag", "S"}, {"input_password", true}});
    click(secret);
    ASSERT_EQ(input->texts.size(), 2u);
    EXPECT_TRUE(input->texts[1].virtual_keyboard);
    EXPECT_TRUE(input->texts[1].password);
    // Masking applies to the audit records only: the request carries the real current text and the
    // tag receives the real new one.
    EXPECT_EQ(input->texts[1].current, "abc");
    EXPECT_EQ(input->texts[1].title, "Clave");
    EXPECT_EQ(tags.get("S"), "señal1");
    ASSERT_EQ(audit.actions.size(), 1u);
    EXPECT_EQ(audit.actions[0].action_type, "SET_STRING_DIRECT");
    EXPECT_EQ(audit.actions[0].old_value, "•••");
    // One bullet stands for one character, not one byte: "señal1" has 6 characters but 7 bytes in
    // UTF-8, and the mask has 6 bullets. The old value "abc" likewise gives 3.
    EXPECT_EQ(audit.actions[0].new_value, "••••••");
    ASSERT_EQ(audit.tag_changes.size(), 1u);
    // The tag change is a separate record, so it has to be masked as well, or the password would
    // be readable there.
    EXPECT_EQ(audit.tag_changes[0].new_value, "••••••");

    // without a tag the record's text is the start
    input->text.reset();
    auto* untagged = add({{"kind", "text_input"}, {"text", "TEXTO"}});
    untagged->data.set("name", "");
    click(untagged);
    EXPECT_EQ(input->texts.back().current, "TEXTO");
    EXPECT_EQ(input->texts.back().title, "Ingresar texto");
}

// The value is the share of the width times the range: 150 of 200 is 0.75, and 0.75 of 0 to 50 is
// 37.5. Positions beyond either end are held at the limits, so -10 gives 0 and 400 gives 50.
TEST_F(HmiItemRuntime, SliderPressSetsOneValue) {
    with_audit();
    auto* slider = add({{"kind", "slider"}, {"tag", "R"}, {"width", 200}, {"min_value", 0}, {"max_value", 50}});
    const struct {
        double x;
        double value;
    } cases[] = {{150, 37.5}, {-10, 0.0}, {400, 50.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        press(slider, {c.x, 10});
        release(slider);
        EXPECT_EQ(tags.get("R"), c.value);
        EXPECT_EQ(audit.actions.back().action_type, "SET_ANALOG_DIRECT");
        EXPECT_EQ(audit.actions.back().new_value, c.value);
    }
    // Index 1 is the press at -10 when each press leaves one record, so its old value is the 37.5
    // written by the press before it.
    EXPECT_EQ(audit.actions[1].old_value, 37.5);
}

// Counts its paints; otherwise the real item.
class CountingItem : public HmiGraphicsObject {
public:
    using HmiGraphicsObject::HmiGraphicsObject;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override {
        ++paints;
        HmiGraphicsObject::paint(painter, option, widget);
    }
    int paints = 0;
};

// Repaints follow the object's own tag A, the label tag B from its bindings and T from a dynamic,
// even though that dynamic is disabled. A tag the object does not name must cause no paint.
TEST_F(HmiItemRuntime, TagsOfTheObjectRepaintItOthersNot) {
    scene.setSceneRect(0, 0, 200, 150);
    // Items are painted only through a view, so this test needs a visible one, unlike those that
    // send events directly.
    QGraphicsView view(&scene);
    view.resize(300, 200);
    view.show();
    tags.add("T");
    tags.add("Other");
    auto* item = new CountingItem(
        object({{"kind", "gauge"},
                {"x", 10},
                {"y", 10},
                {"tag", "A"},
                {"bindings", {{"label_tag", "B"}, {"dynamics", {{"fill", {{"enabled", false}, {"tag", "T"}}}}}}}}),
        &tags, &engine);
    // This item is built by hand instead of through add(), so it has to be put into runtime mode
    // explicitly. addItem then passes its ownership to the scene.
    item->set_runtime_mode(true);
    scene.addItem(item);
    // Lets the first paint happen before counting starts, so that it is not mistaken for a
    // reaction to a tag.
    test::wait_ms(50);
    ASSERT_GT(item->paints, 0);
    const struct {
        const char* tag;
        bool repaints;
    } cases[] = {{"A", true}, {"B", true}, {"T", true}, {"Other", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        const int before = item->paints;
        // Writes the opposite of the current value, so every case is a real change whatever the
        // tag held before.
        tags.set(c.tag, bool_word(tags.get(c.tag)) ? 0 : 1);
        test::wait_ms(50);
        EXPECT_EQ(item->paints > before, c.repaints);
    }
}

TEST_F(HmiItemRuntime, AlarmViewerMenuOnlyWhenOperable) {
    with_security();
    auto* viewer = add({{"kind", "alarm_viewer"}});
    QMenu menu;
    // The menu is filled separately from being shown, so its entries can be checked without
    // opening a popup that would wait for the operator.
    viewer->build_alarm_menu(menu);
    ASSERT_EQ(menu.actions().size(), 2);
    EXPECT_EQ(menu.actions()[0]->text(), QStringLiteral("✓ Reconocer alarma seleccionada"));
    EXPECT_FALSE(menu.actions()[0]->isEnabled());  // no row selected
    EXPECT_EQ(menu.actions()[1]->text(), QStringLiteral("✓✓ Reconocer todas las alarmas"));
    security.allow_operate = false;
    QGraphicsSceneContextMenuEvent event(QEvent::GraphicsSceneContextMenu);
    event.setAccepted(false);
    scene.sendEvent(viewer, &event);
    EXPECT_TRUE(event.isAccepted());  // refused: accepted, no menu
    auto* gauge = add({{"kind", "gauge"}});
    QGraphicsSceneContextMenuEvent other(QEvent::GraphicsSceneContextMenu);
    // Both events start with the opposite of the expected flag. The refused viewer consumes its
    // event, while the gauge, which has no menu, must clear the flag and leave the event to
    // others.
    other.setAccepted(true);
    scene.sendEvent(gauge, &other);
    EXPECT_FALSE(other.isAccepted());
}

}  // namespace
}  // namespace orva
