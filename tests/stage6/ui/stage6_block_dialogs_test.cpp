// Faceplate, smart connection and popup dialogs over a real project and the real
// normalisers, with recording callbacks:
// - faceplate buttons: callback order, nothing without a row, null callbacks do nothing;
// - connections: the current screen only, the edit chain cancelled at each step, an empty
//   colour, a word colour kept, refresh called after an edit;
// - popups: the size table (bounds held as reals), Save sizes every screen.
#include <QTableWidget>

#include <string>
#include <vector>

#include "core/screen.h"
#include "stage6/ui/stage6_block_dialogs.h"
#include "tests/stage6/ui/engine_editor_fixture.h"

namespace orva {
namespace {

// One fixture serves the three dialogs; the aliases below only give each dialog its own suite name
// in the test output.
class Stage6BlockDialogs : public test::EngineEditorTest {
protected:
    // Log of callback calls in the order they ran. Tests compare the whole vector, so an extra or
    // repeated call fails as surely as a missing one.
    std::vector<std::string> calls;
};
using FaceplateManagerDialogTest = Stage6BlockDialogs;
using SmartConnectionsDialogTest = Stage6BlockDialogs;
using PopupSettingsDialogTest = Stage6BlockDialogs;

TEST_F(FaceplateManagerDialogTest, ButtonsAndCallbacks) {
    // Two parameters and one object give the last two cells expected below, "TAG, T" and "1".
    project.faceplates = Json::array({Json{{"faceplate_id", "FP_0000000001"}, {"name", "Motor"}, {"revision", 2},
                                           {"parameters", Json::array({Json{{"name", "TAG"}}, Json{{"name", "T"}}})},
                                           {"objects", Json::array({Json::object()})}}});
    bool update_answer = true;
    FaceplateManagerDialog dialog(
        project, [&](const QString& id) { calls.push_back("insert " + id.toStdString()); },
        [&](const QString& id) { calls.push_back("delete " + id.toStdString()); },
        [&](const QString& id) {
            calls.push_back("update " + id.toStdString());
            return update_answer;
        },
        [&] {
            calls.push_back("rebuild");
            return false;
        });
    EXPECT_EQ(dialog.windowTitle(), "Faceplates parametrizables");
    const QStringList row{"Motor", "FP_0000000001", "2", "TAG, T", "1"};
    for (int c = 0; c < row.size(); ++c) EXPECT_EQ(dialog.table()->item(0, c)->text(), row[c]);
    // The dialog has to be shown first, or the isVisible() check after the row-less calls could
    // not tell an open dialog from a closed one.
    dialog.show();
    // Without a row only the instance rebuild (canvas selection) runs.
    dialog.table()->setCurrentCell(-1, -1);
    dialog.insert();
    dialog.update_template();
    dialog.delete_template();
    dialog.rebuild_instance();
    EXPECT_EQ(calls, (std::vector<std::string>{"rebuild"}));
    // insert() with a row accepts the dialog, as checked at the end of this block; without a row
    // it must leave the dialog open.
    EXPECT_TRUE(dialog.isVisible());

    dialog.table()->setCurrentCell(0, 0);
    dialog.update_template();
    // The first delete is answered No and the second Yes, so two questions are recorded but only
    // one "delete" reaches the log.
    prompts.answer_question = false;
    dialog.delete_template();
    prompts.answer_question = true;
    dialog.delete_template();
    ASSERT_EQ(prompts.of("question").size(), 2u);
    EXPECT_EQ(prompts.of("question")[0].text, "¿Eliminar esta plantilla?");
    // The delete callback here only logs and leaves project.faceplates alone, so row 0 still
    // exists and can be selected for the insert.
    dialog.table()->setCurrentCell(0, 0);
    dialog.insert();
    EXPECT_EQ(calls, (std::vector<std::string>{"rebuild", "update FP_0000000001", "delete FP_0000000001",
                                               "insert FP_0000000001"}));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    test::shot(&dialog, "faceplate_manager", "studio");

    // Only the insert and delete callbacks are given; update and rebuild keep their defaults, and
    // calling them must neither fail nor fall through to another callback.
    FaceplateManagerDialog bare(project, [&](const QString&) { calls.push_back("insert"); },
                                [&](const QString&) { calls.push_back("delete"); });
    bare.table()->setCurrentCell(0, 0);
    calls.clear();
    bare.update_template();
    bare.rebuild_instance();
    EXPECT_TRUE(calls.empty());
}

TEST_F(SmartConnectionsDialogTest, ScreenFilterAndEditChain) {
    // The second link belongs to another screen and has no route, colour or width, so it also
    // serves as a sparse record for the last edit of this test.
    const Json start = Json::array(
        {Json{{"connection_id", "LINK_0000000001"}, {"screen", "Principal"}, {"source_object_id", "A"},
              {"target_object_id", "B"}, {"route", "direct"}, {"color", "#112233"}, {"width", 2.0}},
         Json{{"connection_id", "LINK_0000000002"}, {"screen", "Alarmas"}, {"source_object_id", "C"},
              {"target_object_id", "D"}}});
    project.smart_connections = start;
    // With false from the add callback the log must hold "add" alone, without a "refresh" after
    // it.
    bool add_answer = false;
    // Builds a dialog for one screen with logging callbacks. The explicit RefreshCallback is
    // needed because a capturing lambda and nullptr have no common type for the conditional
    // operator.
    const auto make = [&](const char* screen, bool with_refresh) {
        return std::make_unique<SmartConnectionsDialog>(
            project, screen, [&] { calls.push_back("add"); return add_answer; },
            [&](const QString& id) { calls.push_back("delete " + id.toStdString()); },
            with_refresh ? SmartConnectionsDialog::RefreshCallback([&] { calls.push_back("refresh"); }) : nullptr);
    };
    // A screen name that no link uses gives an empty table, although the project holds two links.
    EXPECT_EQ(make("Vacía", true)->table()->rowCount(), 0);
    auto dialog = make("Principal", true);
    ASSERT_EQ(dialog->table()->rowCount(), 1);
    const QStringList row{"LINK_0000000001", "A", "B", "direct", "#112233", "2.0"};
    for (int c = 0; c < row.size(); ++c) EXPECT_EQ(dialog->table()->item(0, c)->text(), row[c]);
    dialog->add();
    EXPECT_EQ(calls, std::vector<std::string>{"add"});

    // Cancelling at the route, colour or width question changes nothing.
    dialog->table()->setCurrentCell(0, 0);
    // Queued answers for one cancelled edit. A nullopt stands for a cancelled prompt, and the
    // prompts before it get real values, so each row stops one step later in the order route,
    // colour, width.
    struct Cancel {
        const char* at;
        std::deque<std::optional<QString>> items, texts;
        std::deque<std::optional<double>> reals;
    };
    for (const Cancel& c : {Cancel{"route", {std::nullopt}, {}, {}},
                            Cancel{"colour", {QStringLiteral("orthogonal")}, {std::nullopt}, {}},
                            Cancel{"width", {QStringLiteral("orthogonal")}, {QStringLiteral("#ff0000")}, {std::nullopt}}}) {
        SCOPED_TRACE(c.at);
        // All three queues are replaced for each row, so an answer left unused by one case cannot
        // feed the next.
        prompts.item_answers = c.items;
        prompts.text_answers = c.texts;
        prompts.real_answers = c.reals;
        dialog->edit();
        // The whole list is compared. In the width case a new route and colour were already given,
        // so an edit that stored each answer as it came would be caught here.
        EXPECT_EQ(project.smart_connections, start);
        // The arrow question comes after the width, so a chain cancelled earlier must not reach
        // it.
        EXPECT_TRUE(prompts.of("question").empty());
    }
    struct Edit {
        const char* colour;
        bool arrow;
        const char* stored;
    };
    // A colour of spaces becomes the default #2ca6ff, while the word "rojo" is stored as typed:
    // the text is not checked for being a hex colour.
    for (const Edit& e : {Edit{"  ", true, "#2ca6ff"}, Edit{"rojo", false, "rojo"}}) {
        SCOPED_TRACE(e.colour);
        calls.clear();
        prompts.item_answers = {QStringLiteral("orthogonal")};
        prompts.text_answers = {QString::fromUtf8(e.colour)};
        prompts.real_answers = {7.5};
        // The Yes or No given to the last question becomes the link's arrow flag.
        prompts.answer_question = e.arrow;
        dialog->table()->setCurrentCell(0, 0);
        dialog->edit();
        const Json& link = project.smart_connections[0];
        EXPECT_EQ(link["route"], "orthogonal");
        EXPECT_EQ(link["color"], e.stored);
        EXPECT_EQ(link["width"], 7.5);
        EXPECT_EQ(link["arrow"], e.arrow);
        EXPECT_EQ(calls, std::vector<std::string>{"refresh"});
        // The same dialog shows the new colour, so edit() also updates its own table and does not
        // leave that to the refresh callback.
        EXPECT_EQ(dialog->table()->item(0, 4)->text(), QString::fromUtf8(e.stored));
    }
    EXPECT_EQ(prompts.of("question").back().title, "Flecha");
    dialog->table()->setCurrentCell(0, 0);
    calls.clear();
    // remove() hands the id to the callback and leaves the list to it: the callback only logs, and
    // the Alarmas link is still at index 1 below.
    dialog->remove();
    EXPECT_EQ(calls, std::vector<std::string>{"delete LINK_0000000001"});
    test::shot(dialog.get(), "smart_connections", "studio");

    // Without a refresh callback the edit still lands.
    auto plain = make("Alarmas", false);
    plain->table()->setCurrentCell(0, 0);
    prompts.item_answers = {QStringLiteral("direct")};
    prompts.text_answers = {QStringLiteral("#00ff00")};
    prompts.real_answers = {3.0};
    plain->edit();
    EXPECT_EQ(project.smart_connections[1]["route"], "direct");
}

TEST_F(PopupSettingsDialogTest, SizeTableAndEveryScreenSized) {
    // The new screen is the third, after Principal and Alarmas, which is why the test addresses it
    // as table row 2.
    project.add_screen("Detalle", "popup", 400, 300);
    // "Borrada" has settings but no screen, and save() must drop such a record.
    project.popup_settings = Json{{"Detalle", Json{{"enabled", true}, {"window_width", 400}, {"window_height", 300}}},
                                  {"Borrada", Json{{"enabled", true}}}};
    project.set_target_size(1366, 768);
    // Taken after the set-up, so only signals sent by the dialogs count in the comparison at the
    // end.
    const std::size_t signals = changed->count();
    struct Case {
        const char* typed;
        std::int64_t width;
    };
    // Widths are held to 240..7680 and fractions are cut: "800.7" gives 800, "-5" gives 240,
    // "1e12" gives 7680. Text that is no finite number is not clamped: "abc", "nan" and "inf" give
    // 400, the width set on the screen below, even though the stored record still has the previous
    // row's result, such as 240 before "abc".
    for (const Case& c : {Case{"100", 240}, Case{"abc", 400}, Case{"800.7", 800}, Case{"64000", 7680},
                          Case{"1e12", 7680}, Case{"nan", 400}, Case{"inf", 400}, Case{"-5", 240}}) {
        SCOPED_TRACE(c.typed);
        // Each save writes the window width back to the screen, so it is reset before the dialog
        // is built.
        project.screens.at("Detalle").width = 400;
        PopupSettingsDialog dialog(project);
        QTableWidget* table = dialog.table();
        ASSERT_EQ(table->rowCount(), 3);
        EXPECT_EQ(table->item(2, 0)->text(), "Detalle");
        EXPECT_EQ(table->item(2, 1)->checkState(), Qt::Checked);
        table->item(2, 4)->setText(c.typed);
        // The same huge height in each row checks the other upper bound: 1e12 must end as 4320.
        table->item(2, 5)->setText("1e12");
        dialog.save();
        EXPECT_EQ(project.popup_settings["Detalle"]["window_width"], c.width);
        EXPECT_EQ(project.popup_settings["Detalle"]["window_height"], 4320);
        EXPECT_EQ(project.screens.at("Detalle").width, c.width);
        EXPECT_EQ(project.screens.at("Detalle").screen_type, "popup");
        EXPECT_FALSE(project.popup_settings.contains("Borrada"));
        // Both the screen and its record go back to 300; otherwise the 4320 of this row could make
        // the next row's height check pass without a new write.
        project.screens.at("Detalle").height = 300;
        project.popup_settings["Detalle"]["window_height"] = 300;
    }
    // Saving without a change gives every normal screen the display size; unmarking a
    // popup makes it a normal screen of that size.
    project.screens.at("Alarmas").width = 500;
    project.popup_settings.erase("Alarmas");  // no record: the screen's own size is shown
    {
        PopupSettingsDialog dialog(project);
        EXPECT_EQ(dialog.table()->item(1, 4)->text(), "500");
        dialog.save();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    // Alarmas is a normal screen, so the 500 shown in its row is not kept: save() gives it the
    // 1366 x 768 set with set_target_size().
    EXPECT_EQ(project.screens.at("Alarmas").width, 1366);
    EXPECT_EQ(project.screens.at("Principal").height, 768);
    PopupSettingsDialog dialog(project);
    dialog.table()->item(2, 1)->setCheckState(Qt::Unchecked);
    test::shot(&dialog, "popup_settings", "studio");
    dialog.save();
    EXPECT_EQ(project.screens.at("Detalle").screen_type, "normal");
    EXPECT_EQ(project.screens.at("Detalle").width, 1366);
    // Unmarking keeps the popup record and only turns it off, unlike the record of a screen that
    // no longer exists.
    EXPECT_EQ(project.popup_settings["Detalle"]["enabled"], false);
    // No save in this test, with or without changes, emitted the signal.
    EXPECT_EQ(changed->count(), signals);
}

}  // namespace
}  // namespace orva
