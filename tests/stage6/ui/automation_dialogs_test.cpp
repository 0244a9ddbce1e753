// Calculated tag and macro editors over a real project, the real expression language and
// the real action editor:
// - "Probar expresión": result and names in green, a missing tag as 0, the error in red;
// - OK checks: name, expression, condition (an empty condition is fine);
// - managers: ids kept on edit, a repeated macro id renewed, Editar/Eliminar without a row,
//   the action editor offers the saved macros only, no `changed` on Save.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>

#include "stage6/ui/automation_dialogs.h"
#include "tests/stage6/ui/engine_editor_fixture.h"

namespace orva {
namespace {

using CalculatedTagEditors = test::EngineEditorTest;
using MacroEditors = test::EngineEditorTest;

// One dialog serves every case, so each run has to replace both the text and the colour left by
// the one before. The empty expression goes first, which makes the next case prove the change from
// red to green.
TEST_F(CalculatedTagEditors, TestExpressionTexts) {
    struct Case {
        const char* expression;
        const char* text;
        const char* color;
    };
    CalculatedTagEditDialog item(&tags);
    EXPECT_EQ(item.windowTitle(), "Nuevo TAG calculado");
    EXPECT_EQ(item.type_choice()->currentText(), "REAL");
    EXPECT_TRUE(item.enabled_box()->isChecked());
    // Values follow from the fixture's tags, Nivel = 40 and Motor.RPM = 1200.0: 40 * 2 gives 80,
    // an unknown tag counts as 0 so 0 + 1 gives 1, and 40 + 1200.0 / 60 gives 60.0. Integer
    // results print without decimals and real ones keep them. The tag names follow in the order
    // the expression uses them, and an unknown one is still listed.
    for (const Case& c : {Case{"", "La expresión está vacía.", "#c43d3d"},
                          Case{"tag(\"Nivel\") * 2", "Resultado: 80 · TAGs: Nivel", "#18864b"},
                          Case{"tag(\"No.Existe\") + 1", "Resultado: 1 · TAGs: No.Existe", "#18864b"},
                          Case{"tag(\"Nivel\") + tag(\"Motor.RPM\") / 60", "Resultado: 60.0 · TAGs: Nivel, Motor.RPM", "#18864b"},
                          Case{"2 + 3", "Resultado: 5 · TAGs: ninguno", "#18864b"}}) {
        SCOPED_TRACE(c.expression);
        item.expression_field()->setText(c.expression);
        item.test_expression();
        EXPECT_EQ(item.result_label()->text(), QString::fromUtf8(c.text));
        EXPECT_TRUE(item.result_label()->styleSheet().contains(c.color));
    }
    item.expression_field()->setText("tag(\"Nivel\") +");
    item.test_expression();
    // Only the start of the message is compared, which leaves the detail after it free to change.
    EXPECT_TRUE(item.result_label()->text().startsWith("Sintaxis inválida")) << item.result_label()->text().toStdString();
    EXPECT_TRUE(item.result_label()->styleSheet().contains("#c43d3d"));
    test::shot(&item, "calculated_tag_edit", "studio");
}

// Each case spoils at most one field, so the warning title tells which check refused it. The
// stored type "int" in lower case must still select INT.
TEST_F(CalculatedTagEditors, OkChecksAndIdKept) {
    struct Case {
        const char* name;
        const char* expression;
        const char* warning_title;  // nullptr: accepted
    };
    // A name of blanks counts as empty. open("x") is a well-formed call and is refused all the
    // same, so the check goes beyond syntax. tag("Gone") names no existing tag and is accepted, in
    // line with unknown tags evaluating as 0.
    for (const Case& c : {Case{"  ", "1", "TAG calculado"}, Case{"Total", "", "Expresión"},
                          Case{"Total", "open(\"x\")", "Expresión"}, Case{"Total", "tag(\"Gone\") * 2", nullptr}}) {
        SCOPED_TRACE(c.expression);
        // The recorder lives as long as the test, not the case; without the clear, the count of
        // exactly one warning would include earlier cases.
        prompts.calls.clear();
        const Json row = Json{{"calc_id", "CALC_00000000AA"}, {"name", "x"}, {"data_type", "int"}};
        CalculatedTagEditDialog item(&tags, &row);
        EXPECT_EQ(item.windowTitle(), "Editar TAG calculado");
        EXPECT_EQ(item.type_choice()->currentText(), "INT");
        item.name_field()->setText(c.name);
        item.expression_field()->setText(c.expression);
        // Shown on purpose: the refused branch asserts that the dialog is still visible, which
        // would fail for one that was never shown.
        item.show();
        item.validate_accept();
        if (c.warning_title) {
            ASSERT_EQ(prompts.of("warning").size(), 1u);
            EXPECT_EQ(prompts.of("warning")[0].title, c.warning_title);
            EXPECT_TRUE(item.isVisible());
        } else {
            EXPECT_TRUE(prompts.calls.empty());
            EXPECT_EQ(item.result(), QDialog::Accepted);
            EXPECT_EQ(item.value()["calc_id"], "CALC_00000000AA");
        }
    }
}

// Follows one list through a refused Save, a correction and an accepted Save in the same manager,
// so the refusal must leave the working rows intact and editable.
TEST_F(CalculatedTagEditors, ManagerRenameAfterRefusal) {
    project.calculated_tags = Json::array({Json{{"calc_id", "CALC_0000000001"}, {"name", "Nivel_pct"}, {"expression", "1"}}});
    CalculatedTagsDialog dialog(project, &tags);
    EXPECT_EQ(dialog.windowTitle(), "TAGs calculados / Expresiones");
    // The step comes first and the operation second, because add() does not return until the
    // nested editor is closed; the answer has to be in place before the call.
    answer_next<CalculatedTagEditDialog>([](CalculatedTagEditDialog& item) {
        item.name_field()->setText("NIVEL_PCT");
        item.expression_field()->setText("2");
        // The item editor accepts a name that clashes with another row. Uniqueness is checked by
        // the manager on Save, where Nivel_pct and NIVEL_PCT count as equal because case is
        // ignored.
        item.validate_accept();
    }, [&] { dialog.add(); });
    ASSERT_EQ(dialog.rows().size(), 2u);
    EXPECT_EQ(dialog.table()->item(1, 0)->text(), "NIVEL_PCT");
    EXPECT_EQ(dialog.table()->item(1, 3)->text(), "Sí");
    // The first cell of a row carries the record's id under Qt::UserRole.
    EXPECT_EQ(dialog.table()->item(0, 0)->data(Qt::UserRole).toString(), "CALC_0000000001");
    dialog.show();
    dialog.save();
    ASSERT_EQ(prompts.of("warning").size(), 1u);
    EXPECT_EQ(prompts.of("warning")[0].text, "Hay nombres duplicados.");
    // The new row exists only in the dialog so far; a refused Save writes no part of the list.
    EXPECT_EQ(project.calculated_tags.size(), 1u);

    // edit() works on the current row, so the selection has to be made first.
    dialog.table()->setCurrentCell(1, 0);
    answer_next<CalculatedTagEditDialog>([](CalculatedTagEditDialog& item) {
        item.name_field()->setText("Caudal");
        item.validate_accept();
    }, [&] { dialog.edit(); });
    // Read from the working rows after the edit; the comparison after Save shows that the id
    // reaches the project unchanged.
    const Json edited_id = dialog.rows()[1]["calc_id"];
    dialog.save();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(project.calculated_tags.size(), 2u);
    EXPECT_EQ(project.calculated_tags[1]["name"], "Caudal");
    EXPECT_EQ(project.calculated_tags[1]["calc_id"], edited_id);
    // Saving calculated tags replaces the project's list without emitting `changed`, unlike the
    // function key manager, which emits it once.
    EXPECT_EQ(changed->count(), 0u);
    test::shot(&dialog, "calculated_tags_manager", "studio");
}

TEST_F(MacroEditors, OkChecks) {
    struct Case {
        const char* name;
        const char* condition;
        const char* warning_title;
    };
    // The condition is checked only when there is one. Permiso is not in the fixture's tag table,
    // yet comparing it with 1 passes: the check is about whether the expression can be evaluated,
    // not whether its tags exist.
    for (const Case& c : {Case{"", "", "Macro"}, Case{"Paro", "", nullptr}, Case{"Paro", "tag(\"Permiso\") ==", "Condición"},
                          Case{"Paro", "tag(\"Permiso\") == 1", nullptr}}) {
        SCOPED_TRACE(c.condition);
        prompts.calls.clear();
        MacroEditDialog item(project, &tags);
        EXPECT_EQ(item.windowTitle(), "Nueva macro");
        item.name_field()->setText(c.name);
        item.condition_field()->setText(c.condition);
        item.show();
        item.validate_accept();
        if (c.warning_title) {
            ASSERT_EQ(prompts.of("warning").size(), 1u);
            EXPECT_EQ(prompts.of("warning")[0].title, c.warning_title);
        } else {
            EXPECT_TRUE(prompts.calls.empty());
            EXPECT_EQ(item.result(), QDialog::Accepted);
        }
    }
}

TEST_F(MacroEditors, ManagerOffersSavedMacrosOnlyAndRenewsRepeatedIds) {
    // Starts with one saved macro so that the project's list and the manager's working rows differ
    // as soon as a second one is added.
    project.macros = Json::array({Json{{"macro_id", "MACRO_0000000001"}, {"name", "Guardada"}}});
    MacroManagerDialog dialog(project, &tags);
    EXPECT_EQ(dialog.windowTitle(), "Macros / Scripts seguros");
    answer_next<MacroEditDialog>([](MacroEditDialog& item) {
        item.name_field()->setText("Nueva");
        item.validate_accept();
    }, [&] { dialog.add(); });
    ASSERT_EQ(dialog.rows().size(), 2u);

    // Editing the new macro: the action editor offers only the saved one.
    dialog.table()->setCurrentCell(1, 0);
    // Two modal dialogs are nested here: the outer step answers the macro editor, and inside it
    // edit_actions() opens the action editor, which needs an answer of its own. The inner call
    // returns once that editor is closed, and only then can the outer step read the count and
    // accept.
    answer_next<MacroEditDialog>([this](MacroEditDialog& item) {
        answer_next<ActionEditorDialog>([](ActionEditorDialog& editor) {
            editor.type_choice()->select_key("RUN_MACRO");
            ASSERT_EQ(editor.target_choice()->count(), 1);
            EXPECT_EQ(editor.target_choice()->itemText(0), "Guardada");
            // Adds one action under on_click and two under on_release. Only the on_click list
            // comes back to the macro, so the label reads 1 and not 3.
            add_actions({{"on_click", 1}, {"on_release", 2}})(editor);
        }, [&] { item.edit_actions(); });
        EXPECT_EQ(item.count_label()->text(), "Acciones configuradas: 1");
        item.validate_accept();
    }, [&] { dialog.edit(); });
    EXPECT_EQ(dialog.rows()[1]["actions"].size(), 1u);
    EXPECT_EQ(dialog.table()->item(1, 2)->text(), "1");
    const Json new_id = dialog.rows()[1]["macro_id"];

    // A record carrying the id of another gets a fresh one; the first keeps its own.
    dialog.table()->setCurrentCell(1, 0);
    // Accepting without a change must keep the id: the row being edited may not be taken for a
    // repeat of itself.
    answer_next<MacroEditDialog>([](MacroEditDialog& item) { item.validate_accept(); }, [&] { dialog.edit(); });
    EXPECT_EQ(dialog.rows()[1]["macro_id"], new_id);

    dialog.save();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(project.macros.size(), 2u);
    EXPECT_EQ(project.macros[0]["macro_id"], "MACRO_0000000001");
    EXPECT_EQ(changed->count(), 0u);
    test::shot(&dialog, "macro_manager", "studio");

    // Both stored records share an id. Row 0 is edited and keeps it, while row 1, which nobody
    // touches, ends up with another, so the renewal covers the whole list and favours the earlier
    // row.
    project.macros = Json::array({Json{{"macro_id", "MACRO_0000000001"}, {"name", "A"}},
                                  Json{{"macro_id", "MACRO_0000000001"}, {"name", "B"}}});
    MacroManagerDialog repeated(project, &tags);
    repeated.table()->setCurrentCell(0, 0);
    answer_next<MacroEditDialog>([](MacroEditDialog& item) { item.validate_accept(); }, [&] { repeated.edit(); });
    EXPECT_EQ(repeated.rows()[0]["macro_id"], "MACRO_0000000001");
    EXPECT_NE(repeated.rows()[1]["macro_id"], "MACRO_0000000001");
}

}  // namespace
}  // namespace orva
