// Refusals of the engine editors: each case ends with the project's document equal to the
// one before (keys in any order) and no `changed`: Save refused for repeated function keys
// and case-folded calculated names, item editors refusing an empty name, a bad expression or
// a bad condition, and Cancel after additions and deletions in every editor.
#include <QCheckBox>
#include <QLineEdit>
#include <QTableWidget>

#include <functional>

#include "stage6/ui/automation_dialogs.h"
#include "stage6/ui/function_key_dialogs.h"
#include "stage6/ui/scheduler_dialogs.h"
#include "stage6/ui/stage6_block_dialogs.h"
#include "tests/stage6/ui/engine_editor_fixture.h"

namespace orva {
namespace {

using EngineEditorRefusals = test::EngineEditorTest;

// The cases run one after another on the same project. Since each must leave the document as it
// was, the next one starts from the same records, and the row counts and selections below rely on
// that.
TEST_F(EngineEditorRefusals, DocumentUnchanged) {
    // The stored lists already hold the clashes, so Save can be refused without editing anything.
    // The second F1 is disabled to show that disabled rows count too.
    project.function_keys = Json::array({Json{{"function_key_id", "FKEY_0000000001"}, {"key", "F1"}},
                                         Json{{"function_key_id", "FKEY_0000000002"}, {"key", "F1"}, {"enabled", false}}});
    project.calculated_tags = Json::array({Json{{"calc_id", "CALC_0000000001"}, {"name", "Nivel"}, {"expression", "1"}},
                                           Json{{"calc_id", "CALC_0000000002"}, {"name", "NIVEL"}, {"expression", "2"}}});
    project.macros = Json::array({Json{{"macro_id", "MACRO_0000000001"}, {"name", "Paro"}}});
    project.schedules = Json::array({Json{{"schedule_id", "SCH_0000000001"}, {"name", "Purga"}}});
    // Builds a step that fills the editor, expects OK to be refused and then closes it, since
    // add() or edit() would otherwise keep waiting. The inner lambda outlives the call that made
    // it, hence the copies; the pointers stay valid because they are given string literals.
    const auto refuse_calc = [](const char* name, const char* expression) {
        return [=](CalculatedTagEditDialog& item) {
            item.name_field()->setText(name);
            item.expression_field()->setText(expression);
            item.validate_accept();
            EXPECT_NE(item.result(), QDialog::Accepted);
            item.reject();
        };
    };
    // Adds a record through the item editor `D`, deletes the first row, then cancels.
    const auto add_delete_cancel = [this](auto& dialog, auto item_type) {
        using D = typename decltype(item_type)::type;
        // The second argument only carries a type: std::common_type<D> is an empty object, so
        // naming the editor this way constructs no dialog. The calculated tag and macro cases
        // spell out the same sequence because they set a name and go through validate_accept().
        answer_next<D>([](D& item) { item.accept(); }, [&] { dialog.add(); });
        // Row 0 is a record from the project, not the one just added, so at the cancel both an
        // addition and a deletion are pending.
        dialog.table()->setCurrentCell(0, 0);
        dialog.remove();
        dialog.reject();
    };
    struct Case {
        const char* name;
        std::function<void()> run;
        const char* warning;  // expected text of the last warning, nullptr for none
    };
    // The lambdas capture by reference and run in the loop below, while the project and both
    // helpers are still in scope.
    const std::vector<Case> cases = {
        {"two global F1, one disabled",
         [&] {
             FunctionKeysManagerDialog d(project);
             d.save();
             d.reject();
         },
         "Hay una definición duplicada para F1 en el mismo contexto."},
        {"Nivel and NIVEL",
         [&] {
             CalculatedTagsDialog d(project, &tags);
             d.save();
             d.reject();
         },
         "Hay nombres duplicados."},
        {"empty calculated name",
         [&] {
             CalculatedTagsDialog d(project, &tags);
             answer_next<CalculatedTagEditDialog>(refuse_calc("  ", "1"), [&] { d.add(); });
             // Still the two stored rows: an editor that is refused and then cancelled adds
             // nothing.
             EXPECT_EQ(d.rows().size(), 2u);
             d.reject();
         },
         "Define un nombre."},
        {"bad expression",
         [&] {
             CalculatedTagsDialog d(project, &tags);
             d.table()->setCurrentCell(0, 0);
             answer_next<CalculatedTagEditDialog>(refuse_calc("Nivel", "tag(\"Nivel\") +"), [&] { d.edit(); });
             d.reject();
         },
         nullptr},
        {"bad condition",
         [&] {
             MacroManagerDialog d(project, &tags);
             d.table()->setCurrentCell(0, 0);
             // The stored macro already has a name, which leaves the unfinished condition as the
             // only reason to refuse.
             answer_next<MacroEditDialog>([](MacroEditDialog& item) {
                 item.condition_field()->setText("tag(\"P\") ==");
                 item.validate_accept();
                 item.reject();
             }, [&] { d.edit(); });
             d.reject();
         },
         nullptr},
        {"cancel function keys",
         [&] {
             FunctionKeysManagerDialog d(project);
             add_delete_cancel(d, std::common_type<FunctionKeyItemDialog>());
         },
         nullptr},
        {"cancel schedules",
         [&] {
             SchedulerManagerDialog d(project);
             // Changes a setting outside the table, so Cancel has to drop that as well as the row
             // changes.
             d.scheduler_box()->setChecked(true);
             add_delete_cancel(d, std::common_type<ScheduleItemDialog>());
         },
         nullptr},
        {"cancel calculated tags",
         [&] {
             CalculatedTagsDialog d(project, &tags);
             answer_next<CalculatedTagEditDialog>([](CalculatedTagEditDialog& item) {
                 item.name_field()->setText("Otro");
                 item.expression_field()->setText("3");
                 item.validate_accept();
             }, [&] { d.add(); });
             // Two stored rows plus the new one: the addition did reach the working list, so the
             // cancel has something to discard.
             EXPECT_EQ(d.rows().size(), 3u);
             d.table()->setCurrentCell(0, 0);
             d.remove();
             d.reject();
         },
         nullptr},
        {"cancel macros",
         [&] {
             MacroManagerDialog d(project, &tags);
             answer_next<MacroEditDialog>([](MacroEditDialog& item) {
                 item.name_field()->setText("Otra");
                 item.validate_accept();
             }, [&] { d.add(); });
             d.table()->setCurrentCell(0, 0);
             d.remove();
             d.reject();
         },
         nullptr},
        {"cancel popups",
         [&] {
             PopupSettingsDialog d(project);
             // There are no rows to add or delete here; the edits go straight into table cells and
             // must stay in the dialog until Save.
             d.table()->item(0, 1)->setCheckState(Qt::Checked);
             d.table()->item(0, 4)->setText("300");
             d.reject();
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts.calls.clear();
        // The snapshot and the signal count are taken per case, so a failure points at the case
        // that caused it and not at a later one.
        const Json before = project.to_dict();
        const std::size_t signals = changed->count();
        c.run();
        EXPECT_TRUE(json_equal_unordered(project.to_dict(), before));
        EXPECT_EQ(changed->count(), signals);
        // A null text skips this check; it does not assert that no warning appeared. When a text
        // is given, the last warning is the one compared.
        if (c.warning) {
            ASSERT_FALSE(prompts.of("warning").empty());
            EXPECT_EQ(prompts.of("warning").back().text, QString::fromUtf8(c.warning));
        }
    }
}

}  // namespace
}  // namespace orva
