// Tag selector: the summary texts, the all-tags box, bulk buttons over hidden rows with one
// counter refresh, blank and repeated names, stored names missing from the list, and the
// row's changed signal (every OK, never set_value).
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include "tests/support/signal_recorder.h"

#include <gtest/gtest.h>

#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/modal_driver.h"
#include "designer/dialogs/tag_selector.h"
#include "tests/support/dialogs/shot.h"

namespace orva {
namespace {

// Rows are looked up by test id, so these tests don't depend on the dialog's layout.
QListWidget* list_of(TagSelectionDialog& dialog) { return by_test_id<QListWidget>(&dialog, "list"); }

TEST(TagSelectorWidget, SummaryTexts) {
    struct Case {
        QStringList names, selection;
        QString summary;
    };
    // An empty selection means all tags, and the count then includes the repeated "A". Blank names
    // are dropped before counting. Up to four names are spelled out; from the fifth on an ellipsis
    // stands for the rest, while the number still counts all of them.
    const std::vector<Case> cases{
        {{"A", "B", "A"}, {}, "Todos los TAGs (3)"},
        {{}, {}, "Todos los TAGs (0)"},
        {{"A"}, {"A", "  "}, "1 TAG(s): A"},
        {{}, {"a", "b", "c", "d"}, "4 TAG(s): a, b, c, d"},
        {{}, {"a", "b", "c", "d", "e"}, "5 TAG(s): a, b, c, d…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.summary.toStdString());
        TagSelectorWidget row(c.names, c.selection);
        EXPECT_EQ(row.summary(), c.summary);
    }
}

TEST(TagSelectorWidget, SetValueIsSilentAndEveryOkEmits) {
    TagSelectorWidget row({"A", "B"}, {"GONE"});
    // Connected after construction, so it counts only what set_value and choose cause.
    test::SignalRecorder<> spy(&row, &TagSelectorWidget::changed);
    EXPECT_EQ(row.value(), QStringList{"GONE"});  // kept until a dialog is confirmed
    row.set_value({"B", " "});
    EXPECT_EQ(row.value(), QStringList{"B"});
    EXPECT_EQ(static_cast<int>(spy.count()), 0);
    // Has to be set up before choose, which opens a modal dialog and returns only once that is
    // closed.
    ModalDriver ok([](QWidget* modal) { qobject_cast<QDialog*>(modal)->accept(); });
    row.choose();
    // The selection is B before and after, so the signal means "confirmed", not "different".
    EXPECT_EQ(static_cast<int>(spy.count()), 1);
    EXPECT_EQ(row.value(), QStringList{"B"});
    ModalDriver cancel([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    row.choose();
    // A cancelled dialog neither emits nor changes the count from the first run.
    EXPECT_EQ(static_cast<int>(spy.count()), 1);
}

TEST(TagSelectorWidget, ConfirmingDropsNamesNoLongerListed) {
    TagSelectorWidget row({"A", "B"}, {"A", "GONE"});
    ModalDriver ok([](QWidget* modal) { qobject_cast<QDialog*>(modal)->accept(); });
    // The dialog has rows only for A and B. Its answer is read from the rows, so "GONE" can't
    // survive the OK.
    row.choose();
    EXPECT_EQ(row.value(), QStringList{"A"});
}

TEST(TagSelectionDialog, RowsAreMergedSortedWithoutBlanks) {
    // Six names become three rows: the two blanks go and the second "b" is merged. The order A, b,
    // C ignores case; a plain byte order would put "b" last.
    TagSelectionDialog dialog({"b", "A", " ", "b", "C", ""}, {"b"});
    QListWidget* list = list_of(dialog);
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(0)->text(), "A");
    EXPECT_EQ(list->item(1)->text(), "b");
    EXPECT_EQ(list->item(2)->text(), "C");
    EXPECT_EQ(dialog.value(), QStringList{"b"});
    EXPECT_EQ(dialog.counter_text(), "1 de 3 TAGs seleccionados");
}

TEST(TagSelectionDialog, AllBoxDisablesListAndSearch) {
    // Without a stored selection the dialog starts in all mode.
    TagSelectionDialog dialog({"A", "B"});
    // find_button returns the general button type, so the check box has to be cast before its
    // state can be read.
    auto* all = qobject_cast<QCheckBox*>(find_button(&dialog, "Registrar todos los TAGs"));
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->isChecked());
    EXPECT_FALSE(list_of(dialog)->isEnabled());
    EXPECT_FALSE(by_test_id(&dialog, "search")->isEnabled());
    EXPECT_EQ(dialog.counter_text(), "Todos los TAGs");
    all->setChecked(false);
    EXPECT_TRUE(list_of(dialog)->isEnabled());
    EXPECT_EQ(dialog.counter_text(), "0 de 2 TAGs seleccionados");
    // Nothing checked and the box off: the empty list, i.e. all tags.
    EXPECT_TRUE(dialog.value().isEmpty());
}

TEST(TagSelectionDialog, BulkButtonsActOnHiddenRowsAndEndAllMode) {
    TagSelectionDialog dialog({"Pump1", "Pump2", "Valve1"});
    auto* search = by_test_id<QLineEdit>(&dialog, "search");
    auto* all = qobject_cast<QCheckBox*>(find_button(&dialog, "Registrar todos los TAGs"));
    // The dialog is still in all mode here. Any bulk button has to leave that mode first, or the
    // checked rows would not count.
    find_button(&dialog, "Seleccionar todos")->click();
    EXPECT_FALSE(all->isChecked());
    EXPECT_TRUE(search->isEnabled());
    EXPECT_EQ(dialog.value(), (QStringList{"Pump1", "Pump2", "Valve1"}));
    // The search trims its text and ignores case. Rows that don't match are hidden, not removed,
    // so index 2 is still Valve1.
    search->setText("  VALVE ");
    EXPECT_TRUE(list_of(dialog)->item(0)->isHidden());
    EXPECT_FALSE(list_of(dialog)->item(2)->isHidden());
    test::shot(&dialog, "tag_selector_search");
    // Both pump rows are hidden by the search now, and they must lose their check marks as well.
    find_button(&dialog, "Ninguno")->click();
    EXPECT_EQ(dialog.counter_text(), "0 de 3 TAGs seleccionados");
    list_of(dialog)->item(2)->setCheckState(Qt::Checked);
    EXPECT_EQ(dialog.counter_text(), "1 de 3 TAGs seleccionados");
    const int before = dialog.counter_refreshes();
    // Inverting one checked row out of three changes all three. The counter must still refresh
    // once, not once for each row.
    find_button(&dialog, "Invertir")->click();
    EXPECT_EQ(dialog.counter_refreshes(), before + 1);
    EXPECT_EQ(dialog.value(), (QStringList{"Pump1", "Pump2"}));
    EXPECT_EQ(dialog.counter_text(), "2 de 3 TAGs seleccionados");
    search->clear();
    EXPECT_FALSE(list_of(dialog)->item(0)->isHidden());
}

TEST(TagSelectionDialog, ReviewPictureAllMode) {
    // No selection is passed, so the first picture shows the all mode with its list disabled.
    TagSelectionDialog dialog({"Motor_Run", "Motor_Speed", "Tank_Level", "Valve_Open"});
    TagSelectorWidget row({"Motor_Run", "Motor_Speed"}, {"Motor_Run"});
    row.resize(480, 32);
    EXPECT_TRUE(test::shot(&dialog, "tag_selector_all"));
    EXPECT_TRUE(test::shot(&row, "tag_selector_row"));
}

}  // namespace
}  // namespace orva
