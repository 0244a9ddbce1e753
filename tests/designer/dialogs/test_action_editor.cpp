// Action editor and new-tag form: fields enabled and record keys over all 22 types, row
// texts, target entries and their fallbacks, momentary actions landing in on_click, the
// disallowed momentary mode, Cancel leaving the caller's mapping equal, extra keys kept,
// the single-list mode, and the new-tag form's driver ids.
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <set>

#include "core/action_specs.h"
#include "designer/dialogs/action_editor_dialog.h"
#include "designer/dialogs/form_kit.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/dialogs/shot.h"

namespace orva {
namespace {

using test::DialogTest;

// This entry has both a name and an id, so the target combo should show "Turno" while the record
// stores EXP_1.
const Json PROFILES = Json::array({{{"name", "Turno"}, {"profile_id", "EXP_1"}}});
// There is no name here on purpose. The target row then has to show the id itself, CON_1.
const Json CONNECTORS = Json::array({{{"connector_id", "CON_1"}}});
const Json RECIPES = Json::array({{{"name", "Receta A"}, {"recipe_id", "REC_1"}}});
// A macro with neither name nor id drives the last fallback: the row reads "Macro" and the stored
// id is empty.
const Json MACROS = Json::array({Json::object()});

// Callers vary only the starting events and the momentary switch, so the tests share the same
// tags, screens and target lists. The dialog gets no parent, which leaves the returned pointer as
// its only owner.
std::unique_ptr<ActionEditorDialog> editor(const Json& events = Json::object(), bool momentary = true) {
    return std::make_unique<ActionEditorDialog>(events, QStringList{"M1", "M2"}, QStringList{"Main", "Detalle"},
                                                PROFILES, CONNECTORS, RECIPES, MACROS, nullptr, momentary);
}

TEST_F(DialogTest, ActionEditorFieldsAndRecordKeysPerType) {
    // The five flags are the expected enabled state of each input once the type is chosen. The
    // keys are the exact key set of the record that add_action then writes.
    struct Case {
        const char* type;
        bool tag, value, delay, screen, target;
        std::set<std::string> keys;
    };
    // One target combo serves four different keys: profile_id, connector_id, recipe_id and
    // macro_id, depending on the type. Likewise the screen combo serves both CHANGE_SCREEN and
    // OPEN_POPUP.
    const std::vector<Case> cases{
        {"SET_BIT", true, false, false, false, false, {"type", "tag"}},
        {"RESET_BIT", true, false, false, false, false, {"type", "tag"}},
        {"TOGGLE_BIT", true, false, false, false, false, {"type", "tag"}},
        {"MOMENTARY_BIT", true, false, true, false, false, {"type", "tag", "release_delay_ms"}},
        {"WRITE_VALUE", true, true, false, false, false, {"type", "tag", "value"}},
        {"INCREMENT", true, true, false, false, false, {"type", "tag", "value"}},
        {"DECREMENT", true, true, false, false, false, {"type", "tag", "value"}},
        {"CHANGE_SCREEN", false, false, false, true, false, {"type", "screen"}},
        {"ACK_ALL_ALARMS", false, false, false, false, false, {"type"}},
        {"ACK_ALARM", true, false, false, false, false, {"type", "tag"}},
        {"EXPORT_PROFILE", false, false, false, false, true, {"type", "profile_id"}},
        {"PUSH_CONNECTOR", false, false, false, false, true, {"type", "connector_id"}},
        {"APPLY_RECIPE", false, false, false, false, true, {"type", "recipe_id"}},
        {"CAPTURE_RECIPE", false, false, false, false, true, {"type", "recipe_id"}},
        {"LOGIN", false, false, false, false, false, {"type"}},
        {"LOGOUT", false, false, false, false, false, {"type"}},
        {"CHANGE_PASSWORD", false, false, false, false, false, {"type"}},
        {"OPEN_USER_MANAGER", false, false, false, false, false, {"type"}},
        {"OPEN_RECIPE_MANAGER", false, false, false, false, false, {"type"}},
        {"RUN_MACRO", false, false, false, false, true, {"type", "macro_id"}},
        {"OPEN_POPUP", false, false, false, true, false, {"type", "screen"}},
        {"CLOSE_POPUP", false, false, false, false, false, {"type"}},
    };
    // A type added to ACTION_SPECS without a row in this table stops the test here, so the table
    // can't fall behind the specs.
    ASSERT_EQ(cases.size(), ACTION_SPECS.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // A fresh dialog for each type means the enabled states can't be left over from the
        // previous type, and the list holds exactly one record after the add.
        auto dialog = editor();
        dialog->type_choice()->select_key(c.type);
        EXPECT_EQ(dialog->tag_choice()->isEnabled(), c.tag);
        EXPECT_EQ(dialog->value_field()->isEnabled(), c.value);
        EXPECT_EQ(dialog->delay_field()->isEnabled(), c.delay);
        EXPECT_EQ(dialog->screen_choice()->isEnabled(), c.screen);
        EXPECT_EQ(dialog->target_choice()->isEnabled(), c.target);
        dialog->add_action();
        // No event is chosen in this test, so reading on_click also pins the event a new editor
        // starts with.
        const Json& list = dialog->events()["on_click"];
        // Has to be an ASSERT, because list[0] is read right after and must exist.
        ASSERT_EQ(list.size(), 1u);
        std::set<std::string> keys;
        for (const auto& item : list[0].items()) keys.insert(item.key());
        // Comparing whole sets catches a surplus key as well as a missing one, for example a tag
        // written into a LOGIN record.
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(list[0]["type"], c.type);
    }
}

TEST(ActionEditor, RowTexts) {
    // Number forms matter here: a stored 1.0 shows as "1.0", while a missing value shows the
    // default "1". A delay of -5 and a missing delay both show as 0 ms. LOGIN ignores its tag but
    // keeps the arrow, and a type without a label of its own, CUSTOM, shows its raw name and its
    // tag.
    const std::vector<std::pair<Json, QString>> cases{
        {{{"type", "WRITE_VALUE"}, {"tag", "M1"}, {"value", 2.5}}, "Escribir valor  →  M1  (2.5)"},
        {{{"type", "INCREMENT"}, {"tag", "M1"}, {"value", 1.0}}, "Incrementar  →  M1  (1.0)"},
        {{{"type", "DECREMENT"}, {"tag", "M1"}}, "Decrementar  →  M1  (1)"},
        {{{"type", "MOMENTARY_BIT"}, {"tag", "P"}, {"release_delay_ms", 250}},
         "Momentáneo (1 mientras se pulsa)  →  P  (Pulsar=1 · Soltar=0 · retardo 250 ms)"},
        {{{"type", "MOMENTARY_BIT"}, {"tag", "P"}, {"release_delay_ms", -5}},
         "Momentáneo (1 mientras se pulsa)  →  P  (Pulsar=1 · Soltar=0 · retardo 0 ms)"},
        {{{"type", "MOMENTARY_BIT"}, {"tag", "P"}},
         "Momentáneo (1 mientras se pulsa)  →  P  (Pulsar=1 · Soltar=0 · retardo 0 ms)"},
        {{{"type", "CHANGE_SCREEN"}, {"screen", "Main"}}, "Cambiar pantalla  →  Main"},
        {{{"type", "EXPORT_PROFILE"}, {"profile_id", "EXP_1"}}, "Exportar CSV / Excel  →  EXP_1"},
        {{{"type", "RUN_MACRO"}, {"macro_id", "MAC_1"}}, "Ejecutar macro / script  →  MAC_1"},
        {{{"type", "LOGIN"}, {"tag", "ignored"}}, "Iniciar sesión  →  "},
        {{{"type", "SET_BIT"}, {"tag", "B"}}, "Set bit = 1  →  B"},
        {{{"type", "CUSTOM"}, {"tag", "X"}}, "CUSTOM  →  X"},
    };
    for (const auto& [action, text] : cases) {
        SCOPED_TRACE(action.dump());
        EXPECT_EQ(action_row_text(action), text);
    }
}

TEST_F(DialogTest, ActionEditorTargetEntriesAndWriteValueRow) {
    // The same dialog goes through all the types below, so each switch has to replace the target
    // entries of the type before it.
    auto dialog = editor();
    struct Case {
        const char* type;
        QString label, id;
    };
    for (const Case& c : std::vector<Case>{{"EXPORT_PROFILE", "Turno", "EXP_1"},
                                           {"PUSH_CONNECTOR", "CON_1", "CON_1"},
                                           {"APPLY_RECIPE", "Receta A", "REC_1"},
                                           {"RUN_MACRO", "Macro", ""}}) {
        SCOPED_TRACE(c.type);
        dialog->type_choice()->select_key(c.type);
        // With one entry in each source list, a count above 1 would mean that rows of an earlier
        // type were left in the combo.
        ASSERT_EQ(dialog->target_choice()->count(), 1);
        EXPECT_EQ(dialog->target_choice()->itemText(0), c.label);
        // The last case checks that the entry without an id gives an empty key, not its label
        // "Macro".
        EXPECT_EQ(dialog->target_choice()->current_key(), c.id);
    }
    dialog->type_choice()->select_key("WRITE_VALUE");
    // The text matches no entry exactly because of its spaces. The record must still hold the
    // trimmed "M2", so the combo has to accept typed text.
    dialog->tag_choice()->setCurrentText("  M2 ");
    dialog->value_field()->setValue(2.5);
    dialog->add_action();
    // Index 0 is right because the loop above only switched types and added nothing.
    EXPECT_EQ(dialog->events()["on_click"][0]["value"], 2.5);
    EXPECT_EQ(dialog->events()["on_click"][0]["tag"], "M2");
    EXPECT_EQ(dialog->action_list()->item(0)->text(), "Escribir valor  →  M2  (2.5)");
    test::shot(dialog.get(), "action_editor");
}

TEST_F(DialogTest, ActionEditorEmptyTargetListGivesEmptyId) {
    // Neither tags, screens nor target lists are given, so every combo behind the two records
    // below is empty.
    ActionEditorDialog dialog(Json::object(), {}, {});
    dialog.type_choice()->select_key("PUSH_CONNECTOR");
    dialog.add_action();
    // With nothing to pick, the record is still added, and its id key is present with an empty
    // text instead of being left out.
    EXPECT_EQ(dialog.events()["on_click"][0], (Json{{"type", "PUSH_CONNECTOR"}, {"connector_id", ""}}));
    dialog.type_choice()->select_key("CHANGE_SCREEN");
    dialog.add_action();
    // The connector record above took index 0, so the screen change is at index 1.
    EXPECT_EQ(dialog.events()["on_click"][1]["screen"], "");
}

TEST_F(DialogTest, ActionEditorMomentaryGoesToOnClick) {
    auto dialog = editor();
    // A different event is chosen on purpose: a momentary action must go to on_click whatever this
    // combo says.
    dialog->event_choice()->select_key("on_press");
    dialog->type_choice()->select_key("MOMENTARY_BIT");
    dialog->tag_choice()->setCurrentText("");
    dialog->add_action();
    // An empty tag leads to one message and no record. The ASSERT guards the two reads of calls[0]
    // below.
    ASSERT_EQ(prompts.calls.size(), 1u);
    EXPECT_EQ(prompts.calls[0].title, "TAG");
    EXPECT_EQ(prompts.calls[0].text, "Selecciona el TAG BOOL del pulsador momentáneo.");
    EXPECT_TRUE(dialog->events()["on_click"].empty());
    // "PB" is not among the tags given to the editor, so this also shows that unlisted names are
    // accepted.
    dialog->tag_choice()->setCurrentText("PB");
    dialog->delay_field()->setValue(300);
    dialog->add_action();
    EXPECT_EQ(dialog->events()["on_click"][0],
              (Json{{"type", "MOMENTARY_BIT"}, {"tag", "PB"}, {"release_delay_ms", 300}}));
    // The record was moved to on_click, not copied there, so the list of the chosen event stays
    // empty.
    EXPECT_TRUE(dialog->events()["on_press"].empty());
    // The event choice moves along with the record and now names the list that received it.
    EXPECT_EQ(dialog->event_choice()->current_key(), "on_click");
    // The quick button ignores the chosen type.
    dialog->event_choice()->select_key("on_release");
    dialog->type_choice()->select_key("LOGIN");
    // The tag is still PB from the step above, so the quick add passes its own tag check and gives
    // the second record.
    find_button(dialog.get(), "⚡ Momentáneo rápido")->click();
    EXPECT_EQ(dialog->events()["on_click"].size(), 2u);
    EXPECT_EQ(dialog->event_choice()->current_key(), "on_click");
    dialog->tag_choice()->setCurrentText(" ");
    // A tag of one space counts as blank. This path has a message of its own, different from the
    // one add_action shows, hence the check on the last recorded call.
    dialog->quick_momentary();
    EXPECT_EQ(prompts.calls.back().text, "Selecciona primero el TAG del pulsador.");
}

TEST_F(DialogTest, ActionEditorWithoutMomentary) {
    auto dialog = editor(Json::object(), false);
    // findData answers -1 when no entry has that key: the type is left out of the combo, not
    // merely disabled.
    EXPECT_EQ(dialog->type_choice()->findData("MOMENTARY_BIT"), -1);
    // That is the 22 types of the table above less MOMENTARY_BIT.
    EXPECT_EQ(dialog->type_choice()->count(), 21);
    EXPECT_EQ(find_button(dialog.get(), "⚡ Momentáneo rápido"), nullptr);
}

TEST_F(DialogTest, ActionEditorCancelLeavesCallerEqualAndKeepsExtraKeys) {
    // The mapping has one known event, an unknown key "custom", and neither on_press nor
    // on_release. Each of these is checked separately below.
    const Json original = {{"on_click", Json::array({{{"type", "SET_BIT"}, {"tag", "A"}}})}, {"custom", Json::array({1})}};
    Json caller = original;
    auto dialog = editor(caller);
    // The new record is appended after the SET_BIT one. Removing row 0 then takes out the caller's
    // own record, so the working copy really differs before Cancel.
    dialog->add_action();
    dialog->action_list()->setCurrentRow(0);
    dialog->remove_action();
    find_button(dialog.get(), "Cancelar")->click();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    // The edits above touched only the dialog's copy. If the dialog shared the caller's mapping,
    // this would fail even though Cancel was pressed.
    EXPECT_EQ(caller, original);
    EXPECT_EQ(dialog->events()["custom"], original["custom"]);
    // The event keys missing from the input are filled in inside the working copy, while the
    // caller's mapping stays without them.
    EXPECT_TRUE(dialog->events().contains("on_press"));
    EXPECT_TRUE(dialog->events().contains("on_release"));
    // Removing without a selection does nothing.
    dialog->action_list()->setCurrentRow(-1);
    // Held by value, so the comparison after the removal is against the earlier state.
    const Json before = dialog->events();
    dialog->remove_action();
    EXPECT_EQ(dialog->events(), before);
}

TEST_F(DialogTest, ActionEditorSingleListHidesTheEventChoice) {
    // The last two arguments switch momentary actions off and the single-list mode on.
    ActionEditorDialog dialog(Json{{"on_click", Json::array()}}, {}, {}, Json::array(), Json::array(), Json::array(),
                              Json::array(), nullptr, false, true);
    // Qt reports every child of an unshown window as not visible, so without this call the next
    // check would pass for a normal combo too.
    dialog.show();
    EXPECT_FALSE(dialog.event_choice()->isVisible());
    // The hidden combo still holds the key of the list being edited, so it has to stay on
    // on_click.
    EXPECT_EQ(dialog.event_choice()->current_key(), "on_click");
}

TEST(AddTagDialog, ValuesAreTrimmedAndTheDriverIsItsId) {
    AddTagDialog dialog;
    // value(0) gives null on an empty result instead of failing, which lets the ASSERT below
    // report a missing combo.
    auto* driver = dialog.findChildren<KeyedCombo*>().value(0);
    ASSERT_TRUE(driver);
    EXPECT_EQ(driver->itemText(1), "OPC UA (futuro Kepware)");
    auto edits = dialog.findChildren<QLineEdit*>();
    // findChildren searches the whole tree, so line edits inside editable combos or spin boxes
    // would count as well. Only the first one, the name, is used here.
    ASSERT_GE(edits.size(), 4);
    edits[0]->setText("  Motor ");
    EXPECT_EQ(dialog.values().name, "Motor");
    // This and the next two checks read fields nobody touched, so they pin the form's defaults.
    EXPECT_EQ(dialog.values().initial_value, "0");
    EXPECT_EQ(dialog.values().type, "BOOL");
    EXPECT_EQ(dialog.values().driver, "SIM");
    driver->setCurrentIndex(1);
    // Row 1 shows a long label, but values() must return its key.
    EXPECT_EQ(dialog.values().driver, "OPC_UA");
    EXPECT_TRUE(test::shot(&dialog, "add_tag"));
}

}  // namespace
}  // namespace orva
