// The grid settings dialog on a real scene (initial values, apply, Cancel, spin limits) and
// the export centre (card layout, a click names the card and accepts, "Cerrar" and the
// close button leave `action` empty).
#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include "core/tag_store.h"
#include "designer/dialogs/form_kit.h"
#include "designer/hmi_scene.h"
#include "designer/studio/galleries/export_center_dialog.h"
#include "designer/studio/galleries/grid_settings_dialog.h"
#include "tests/support/data_root.h"
#include "tests/support/gui/snapshots.h"

namespace orva {
namespace {

// Checks two small dialogs whose outcome is left for the caller to act on. The grid dialog copies
// its starting values from an HmiScene and writes them back only in apply(), so accepting and
// applying are tested as separate steps. The export dialog stores the key of the clicked card in
// action and accepts, while both ways of closing it leave action empty.
class GridAndExport : public ::testing::Test {
protected:
    // Declared before tags, so the private data root is set up before the TagStore is built and
    // outlives it.
    test::ScopedDataRoot data;
    TagStore tags;
};

TEST_F(GridAndExport, GridStartsFromTheSceneAndAppliesOnlyWhenAsked) {
    HmiScene scene(&tags, nullptr);
    // The two steps differ so that swapped axes would show up below.
    scene.configure_grid(false, true, false, 25, 40);
    GridSettingsDialog dialog(&scene);
    EXPECT_EQ(dialog.windowTitle(), "Cuadrícula y ajuste");
    EXPECT_FALSE(dialog.show_grid->isChecked());
    EXPECT_TRUE(dialog.snap_grid->isChecked());
    EXPECT_FALSE(dialog.snap_objects->isChecked());
    EXPECT_EQ(dialog.grid_x->value(), 25);
    EXPECT_EQ(dialog.grid_y->value(), 40);
    EXPECT_EQ(dialog.grid_x->minimum(), 1);
    EXPECT_EQ(dialog.grid_y->maximum(), 500);

    dialog.snap_objects->setChecked(true);
    // A spin box clamps what setValue() gets, so 9999 becomes 500 and the 0 below becomes 1; these
    // are the values that apply() stores.
    dialog.grid_x->setValue(9999);  // held to the range
    dialog.grid_y->setValue(0);
    dialog.accept();  // accepting alone stores nothing
    EXPECT_FALSE(scene.snap_objects);
    EXPECT_EQ(scene.grid_x, 25);
    dialog.apply();
    EXPECT_FALSE(scene.grid_enabled);  // hidden grid, snapping kept
    EXPECT_TRUE(scene.snap_grid);
    EXPECT_TRUE(scene.snap_objects);
    EXPECT_EQ(scene.grid_x, 500);
    EXPECT_EQ(scene.grid_y, 1);

    // Starts from the scene as just applied, with the grid hidden, so a leaked checkbox would turn
    // grid_enabled to true.
    GridSettingsDialog cancelled(&scene);
    cancelled.show_grid->setChecked(true);
    cancelled.reject();
    EXPECT_FALSE(scene.grid_enabled);
    cancelled.show();
    test::save_snapshot(&cancelled, "studio/grid_settings");
}

TEST_F(GridAndExport, ExportCardsAndTheirAction) {
    // The order matters: the position in this array gives the expected grid cell. The same strings
    // are the cards' test ids and the values of action.
    const char* keys[] = {"backup", "tags_csv", "config_json", "runtime", "data"};
    {
        ExportCenterDialog dialog;
        EXPECT_EQ(dialog.windowTitle(), "Exportar — ORVA HMI Studio");
        EXPECT_TRUE(dialog.action.isEmpty());
        for (int n = 0; n < 5; ++n) {
            auto* card = by_test_id<QPushButton>(&dialog, QString::fromLatin1(keys[n]));
            ASSERT_NE(card, nullptr) << keys[n];
            EXPECT_GE(card->minimumHeight(), 105);
            int row = -1, column = -1, rows = 0, columns = 0;
            dialog.cards->getItemPosition(dialog.cards->indexOf(card), &row, &column, &rows, &columns);
            // Cards fill two columns row by row: "runtime" (n = 3) is at row 1, column 1, and
            // "data" (n = 4) is alone at row 2, column 0.
            EXPECT_EQ(row, n / 2) << keys[n];
            EXPECT_EQ(column, n % 2) << keys[n];
        }
        auto* runtime = by_test_id<QPushButton>(&dialog, "runtime");
        EXPECT_EQ(runtime->text(), "Publicar Runtime (.orvarun)\nPrograma para el PC de destino.");
        EXPECT_EQ(runtime->toolTip(), "Producción puede exigir firma del servidor ORVA.");
        dialog.show();
        test::save_snapshot(&dialog, "studio/export_center");
    }
    for (const char* key : keys) {
        // A new dialog for each key, so neither action nor result can carry over from the previous
        // click.
        ExportCenterDialog dialog;
        by_test_id<QPushButton>(&dialog, QString::fromLatin1(key))->click();
        EXPECT_EQ(dialog.action, key);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    for (int way = 0; way < 2; ++way) {
        ExportCenterDialog dialog;
        // Shown first because QDialog turns a close into a reject only while it is visible.
        dialog.show();
        if (way == 0)
            dialog.close_button->click();
        else
            dialog.close();
        EXPECT_TRUE(dialog.action.isEmpty());
        EXPECT_NE(dialog.result(), QDialog::Accepted);
    }
}

}  // namespace
}  // namespace orva
