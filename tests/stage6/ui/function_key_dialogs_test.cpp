// Function key editors over a real project, the real normalisers and the real action editor:
// - Save refuses a repeated (context, screen, key), disabled rows included, and keeps a
//   global F1 beside an F1 of a screen; a saved list emits `changed` once;
// - "Global" stores an empty screen; a screen that is gone stays chosen;
// - only the action editor's "on_click" list is kept, momentary actions never offered;
// - roles: the default roles when the project has none, no selection gives [].
#include <QCheckBox>

#include <cstdio>
#include <QLineEdit>
#include <QListWidget>
#include <QTableWidget>

#include "stage6/model/schedule_model.h"
#include "stage6/ui/function_key_dialogs.h"
#include "tests/stage6/ui/engine_editor_fixture.h"

namespace orva {
namespace {

using FunctionKeyEditors = test::EngineEditorTest;

// The counter gives each record its own id (FKEY_0000000001, FKEY_0000000002 and so on), so a
// refusal can only come from the context, screen and key, never from a repeated id.
Json fkey(const char* key, const char* context = "GLOBAL", const char* screen = "", bool enabled = true) {
    static int serial = 0;
    char id[32];
    std::snprintf(id, sizeof id, "FKEY_%010d", ++serial);
    return Json{{"function_key_id", id}, {"key", key}, {"context", context}, {"screen", screen}, {"enabled", enabled}};
}

// Save compares rows by context, screen and key together, and is all or nothing: either the list
// is stored and signalled once, or the project stays exactly as it was.
TEST_F(FunctionKeyEditors, SaveRefusesRepeatsInOneContext) {
    struct Case {
        const char* name;
        Json rows;
        const char* refused_key;  // nullptr: saved
    };
    // F1 as GLOBAL and F1 on Principal differ in context, and F2 on two screens differs in screen,
    // so both lists are saved. The F3 rows name screens A and B but are GLOBAL, where the screen
    // is ignored, so they clash. Being disabled does not exempt a row.
    const std::vector<Case> cases = {
        {"global and screen F1", Json::array({fkey("F1"), fkey("F1", "SCREEN", "Principal")}), nullptr},
        {"two global F1, one disabled", Json::array({fkey("F1"), fkey("F1", "GLOBAL", "", false)}), "F1"},
        {"stale screens of global rows", Json::array({fkey("F3", "GLOBAL", "A"), fkey("F3", "GLOBAL", "B")}), "F3"},
        {"same screen F2", Json::array({fkey("F2", "SCREEN", "Alarmas"), fkey("F2", "SCREEN", "Alarmas")}), "F2"},
        {"two screens F2", Json::array({fkey("F2", "SCREEN", "Alarmas"), fkey("F2", "SCREEN", "Principal")}), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts.calls.clear();
        project.function_keys = c.rows;
        // Read after the rows are put in the project and before the dialog exists, so the
        // difference below belongs to the dialog alone.
        const std::size_t signals_before = changed->count();
        FunctionKeysManagerDialog dialog(project);
        // Needed for the visibility check after a refusal; a dialog that was never shown would
        // fail it.
        dialog.show();
        dialog.save();
        if (c.refused_key) {
            ASSERT_EQ(prompts.of("warning").size(), 1u);
            EXPECT_EQ(prompts.of("warning")[0].title, "Function Keys");
            EXPECT_EQ(prompts.of("warning")[0].text,
                      QStringLiteral("Hay una definición duplicada para %1 en el mismo contexto.").arg(c.refused_key));
            EXPECT_TRUE(dialog.isVisible());
            // Compared with the raw rows: a refused Save must not even normalise what is stored.
            EXPECT_EQ(project.function_keys, c.rows);
            EXPECT_EQ(changed->count(), signals_before);
        } else {
            EXPECT_TRUE(prompts.calls.empty());
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            // An accepted list is stored in normalised form, so the expected value goes through
            // the same function instead of being the raw rows.
            EXPECT_EQ(project.function_keys, normalize_function_keys(c.rows));
            // One signal for the whole list, however many rows it holds.
            EXPECT_EQ(changed->count(), signals_before + 1);
        }
    }
}

TEST_F(FunctionKeyEditors, TableAndListOperations) {
    // Nearly every field differs from a new record's, so a column showing the wrong field stands
    // out. There is one press action and no release list, which must read as 1 and 0.
    project.function_keys = Json::array({Json{{"key", "F4"}, {"enabled", false}, {"context", "SCREEN"},
                                              {"screen", "Alarmas"}, {"roles", {"A", "B"}}, {"description", "x"},
                                              {"press_actions", Json::array({Json{{"type", "SET_BIT"}, {"tag", "Nivel"}}})}}});
    FunctionKeysManagerDialog dialog(project);
    EXPECT_EQ(dialog.windowTitle(), "Function Keys / Teclas de función");
    QTableWidget* table = dialog.table();
    ASSERT_EQ(table->rowCount(), 1);
    // The mark before the key shows the enabled state, the fourth and fifth columns count press
    // and release actions, and several roles are joined with a comma.
    const QStringList expected{"✗ F4", "Pantalla", "Alarmas", "1", "0", "A, B", "x"};
    for (int c = 0; c < expected.size(); ++c) EXPECT_EQ(table->item(0, c)->text(), expected[c]);

    // Editar and Eliminar without a current row do nothing.
    table->setCurrentCell(-1, -1);
    // No answer is prepared for a nested dialog here, because none may open.
    dialog.edit();
    dialog.remove();
    EXPECT_EQ(dialog.rows().size(), 1u);

    answer_next<FunctionKeyItemDialog>([](FunctionKeyItemDialog& item) {
        item.key_choice()->select_key("F9");
        item.accept();
    }, [&] { dialog.add(); });
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(1, 0)->text(), "✓ F9");

    // A double click edits in place.
    table->setCurrentCell(1, 0);
    // Emitting the signal by hand does not move the current cell as a real double click would,
    // which is why row 1 is selected beforehand.
    answer_next<FunctionKeyItemDialog>([](FunctionKeyItemDialog& item) {
        EXPECT_EQ(item.key_choice()->current_key(), "F9");
        item.description_field()->setText("  editado  ");
        item.accept();
    }, [&] { Q_EMIT table->cellDoubleClicked(1, 0); });
    ASSERT_EQ(dialog.rows().size(), 2u);
    // The blanks around the text are trimmed when the value is read, and the edit replaces row 1
    // instead of adding a third.
    EXPECT_EQ(dialog.rows()[1]["description"], "editado");

    table->setCurrentCell(0, 0);
    dialog.remove();  // no question
    EXPECT_TRUE(prompts.calls.empty());
    // With the F4 row gone, the F9 record moves up to index 0.
    ASSERT_EQ(dialog.rows().size(), 1u);
    EXPECT_EQ(dialog.rows()[0]["key"], "F9");
    // Nothing reached the project before Save.
    EXPECT_EQ(project.function_keys[0]["key"], "F4");
    test::shot(&dialog, "function_keys_manager", "studio");
}

// Covers how the item editor turns its widgets into a record; value() can be read at any time
// without accepting the dialog, and each block uses a fresh one.
TEST_F(FunctionKeyEditors, ItemDialogFields) {
    // New record defaults; Global keeps the screen choice but stores "".
    {
        FunctionKeyItemDialog item(project);
        EXPECT_EQ(item.windowTitle(), "Tecla de función");
        EXPECT_TRUE(item.enabled_box()->isChecked());
        // A new record starts as GLOBAL, where a screen has no meaning, so the choice is disabled
        // until the context is SCREEN.
        EXPECT_FALSE(item.screen_choice()->isEnabled());
        item.context_choice()->select_key("SCREEN");
        EXPECT_TRUE(item.screen_choice()->isEnabled());
        item.screen_choice()->setCurrentText("Alarmas");
        EXPECT_EQ(item.value()["screen"], "Alarmas");
        item.context_choice()->select_key("GLOBAL");
        // Going back to GLOBAL leaves the chosen screen in the widget; only the stored value is
        // emptied. Reading the widget instead of value() would therefore give a stale screen.
        EXPECT_EQ(item.screen_choice()->currentText(), "Alarmas");
        const Json value = item.value();
        EXPECT_EQ(value["context"], "GLOBAL");
        EXPECT_EQ(value["screen"], "");
        EXPECT_EQ(value["roles"], Json::array());
    }
    // A screen that is gone is offered under its stored name and kept.
    {
        const Json row = fkey("F5", "SCREEN", "Borrada");
        FunctionKeyItemDialog item(project, &row);
        EXPECT_EQ(item.screen_choice()->currentText(), "Borrada");
        // The project's two screens, Principal and Alarmas, plus the missing one. Without the
        // extra entry, opening and accepting the record would move the key to another screen.
        EXPECT_EQ(item.screen_choice()->count(), 3);
        EXPECT_EQ(item.value()["screen"], "Borrada");
    }
    // Roles: the default roles shown as "{name}  [{id}]"; the selection becomes `roles`.
    {
        const Json row = Json{{"key", "F6"}, {"roles", {"ROLE_OPERATOR"}}};
        FunctionKeyItemDialog item(project, &row);
        QListWidget* roles = item.role_list();
        ASSERT_GT(roles->count(), 0);
        int selected = 0;
        // Checks that the stored role, and no other, comes up selected; the text ends with the id,
        // which identifies the role whatever its display name is.
        for (int i = 0; i < roles->count(); ++i)
            if (roles->item(i)->isSelected()) {
                ++selected;
                EXPECT_TRUE(roles->item(i)->text().endsWith("  [ROLE_OPERATOR]")) << roles->item(i)->text().toStdString();
            }
        EXPECT_EQ(selected, 1);
        EXPECT_EQ(item.value()["roles"], Json::array({"ROLE_OPERATOR"}));
        roles->clearSelection();
        // Clearing the selection gives an empty array, not a missing field or the roles the record
        // came with.
        EXPECT_EQ(item.value()["roles"], Json::array());
        test::shot(&item, "function_key_item", "studio");
    }
}

TEST_F(FunctionKeyEditors, OnlyOnClickActionsAndNoMomentary) {
    // The stored list mixes a momentary action with an ordinary one, to show what happens to a
    // type that function keys do not offer.
    const Json row = Json{{"key", "F7"},
                          {"press_actions", Json::array({Json{{"type", "MOMENTARY_BIT"}, {"tag", "Nivel"}},
                                                         Json{{"type", "SET_BIT"}, {"tag", "Nivel"}}})}};
    FunctionKeyItemDialog item(project, &row);
    // Two actions are stored but the button counts one: the momentary one is dropped when the
    // record is loaded, before any editor opens.
    EXPECT_EQ(find_button(&item, "Acciones al pulsar… (1)") != nullptr, true);
    answer_next<ActionEditorDialog>([](ActionEditorDialog& editor) {
        for (int i = 0; i < editor.type_choice()->count(); ++i)
            EXPECT_NE(editor.type_choice()->itemData(i).toString(), "MOMENTARY_BIT");
        EXPECT_EQ(editor.action_list()->count(), 1);
        // Starts from the one remaining SET_BIT and adds two under on_click, which makes the 3
        // expected below. The actions under on_press and on_release are discarded when the editor
        // is accepted.
        add_actions({{"on_click", 2}, {"on_press", 1}, {"on_release", 1}})(editor);
    }, [&] { item.edit_press_actions(); });
    EXPECT_NE(find_button(&item, "Acciones al pulsar… (3)"), nullptr);
    EXPECT_EQ(item.value()["press_actions"].size(), 3u);
    // An on_release action made in the press editor must not leak into the key's own release list,
    // which has a separate editor.
    EXPECT_EQ(item.value()["release_actions"].size(), 0u);
    // A cancelled editor keeps the list.
    answer_next<ActionEditorDialog>([](ActionEditorDialog& editor) { editor.reject(); },
                                    [&] { item.edit_release_actions(); });
    EXPECT_NE(find_button(&item, "Acciones al liberar… (0)"), nullptr);
}

}  // namespace
}  // namespace orva
