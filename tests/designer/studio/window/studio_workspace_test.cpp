// The studio's workspace: the layout stored at close in the "ORVA HMI Studio" store and
// restored at the next start, the tag grid hidden at every start, focus mode (F11), the zoom
// controls (a fit below 10 %), the workspace dialog.
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QStatusBar>

#include "core/hmi_project.h"
#include "designer/hmi_scene.h"
#include "designer/hmi_view.h"
#include "designer/studio/dock_manager.h"
#include "designer/studio/ribbon_bar.h"
#include "designer/studio/workspace_settings_dialog.h"
#include "tests/designer/studio/studio_shell_window.h"
#include "tests/designer/studio/window/studio_window_env.h"
#include "tests/support/studio/recording_dialogs.h"

namespace orva::test {
namespace {

using StudioWorkspace = StudioWindowTest;

// Checks how the studio window keeps its workspace: the layout across a close and a new start,
// focus mode, the zoom controls and the settings dialog. Tests of stored state close one window,
// destroy it and build another, so the second can know the layout only from the settings store.
// The dialog is driven directly through its widgets, and once through the window's command with a
// scripted answer.
QString u(const char* text) { return QString::fromUtf8(text); }

TEST_F(StudioWorkspace, EmptyStoreGivesTheFirstRunLayout) {
    auto window = make_window();
    EXPECT_EQ(window->size(), QSize(1780, 1000));
    EXPECT_EQ(window->ribbon->mode(), "compact");
    EXPECT_FALSE(window->ribbon->collapsed());
    for (const StudioDockRow& row : studio_docks())
        EXPECT_EQ(window->dock_manager->modes().at(row.key), QString::fromUtf8(row.first_run)) << row.key;
}

TEST_F(StudioWorkspace, LayoutReturnsAsLeftAndTheTagGridStartsHidden) {
    QSize left;
    {
        auto window = make_window();
        window->show();
        window->resize(1500, 900);
        window->dock_manager->set_mode(window->tag_dock, "pinned");
        window->dock_manager->set_mode(window->library_dock, "pinned");
        wait_ms(50);
        // Taken after the wait, when the pinned panels have settled; the restored window is
        // compared with this size, not with the requested 1500x900.
        left = window->size();  // as the panels' minimum sizes allow
        // Closing is what writes the layout, so it must succeed before the store is looked at.
        ASSERT_TRUE(window->close());
    }
    EXPECT_TRUE(env_.has("workspace/main_geometry"));
    EXPECT_TRUE(env_.has("workspace/main_state"));
    EXPECT_FALSE(QSettings().contains("workspace/main_geometry"));  // not the default store

    auto window = make_window();
    window->show();
    wait_ms(50);
    EXPECT_EQ(window->size(), left);
    // Guards the check above: had the window been left at the first-run size, a start that
    // restored nothing would pass as well.
    EXPECT_NE(left, QSize(1780, 1000));
    EXPECT_FALSE(window->library_dock->isHidden());
    EXPECT_TRUE(window->tag_dock->isHidden());
    // Hiding the grid at the start leaves its stored mode alone: it is still "pinned" though the
    // dock is not shown.
    EXPECT_EQ(env_.stored("workspace/docks/tags").toString(), "pinned");
    EXPECT_TRUE(shot(window.get(), "studio_window_restored"));
}

TEST_F(StudioWorkspace, FocusModeTwiceGivesEverythingBackAndIsNotStored) {
    auto window = make_window();
    window->show();
    // Kept from before the switch, since leaving focus mode must bring back this very state,
    // whichever it is.
    const bool library_edge = window->dock_manager->edge_button_shown("library");
    window->toggle_focus_workspace();
    EXPECT_TRUE(window->_focus_workspace);
    EXPECT_TRUE(window->ribbon->collapsed());
    EXPECT_TRUE(window->project_dock->isHidden());
    EXPECT_FALSE(window->dock_manager->edge_button_shown("library"));
    EXPECT_EQ(window->statusBar()->currentMessage(), u("Lienzo máximo activo — F11 para restaurar"));
    EXPECT_FALSE(window->menuBar()->isHidden());
    window->toggle_focus_workspace();
    EXPECT_FALSE(window->_focus_workspace);
    EXPECT_FALSE(window->ribbon->collapsed());
    EXPECT_FALSE(window->project_dock->isHidden());
    EXPECT_EQ(window->dock_manager->edge_button_shown("library"), library_edge);
    EXPECT_EQ(window->statusBar()->currentMessage(), u("Espacio de trabajo restaurado"));

    // Closed in focus mode: the next start has the ribbon collapsed and the docks by their modes.
    window->toggle_focus_workspace();
    ASSERT_TRUE(window->close());
    // The old window is gone before the next one is built, as at a real restart.
    window.reset();
    auto next = make_window();
    next->show();
    EXPECT_FALSE(next->_focus_workspace);
    EXPECT_TRUE(next->ribbon->collapsed());
    EXPECT_FALSE(next->project_dock->isHidden());
    EXPECT_FALSE(next->properties_dock->isHidden());
}

TEST_F(StudioWorkspace, AFitBelowTenPercentShowsOnTheLabelOnly) {
    auto window = make_window();
    window->resize(700, 500);
    window->show();
    // A 7680 pixel wide screen in a window 700 wide fits at about 9 % at most, under the slider's
    // lowest value of 10.
    window->project->set_target_size(7680, 4320);
    window->load_screen(window->current_screen);
    // The view needs its final size before the fit is computed from it.
    wait_ms(50);
    window->fit_current_screen();
    const double fitted = window->view->zoom_percent();
    ASSERT_LT(fitted, 10.0);
    EXPECT_EQ(window->zoom_value_label->text(), QString::number(std::lround(fitted)) + "%");
    // The slider stops at its minimum while the view keeps the smaller zoom; the slider must not
    // push the view back up to 10 %.
    EXPECT_EQ(window->zoom_slider->value(), 10);
    window->zoom_slider->setValue(37);
    EXPECT_DOUBLE_EQ(window->view->zoom_percent(), 37.0);
    EXPECT_EQ(window->zoom_value_label->text(), "37%");
    window->zoom_in();
    EXPECT_NEAR(window->view->zoom_percent(), 37.0 * 1.15, 1e-9);
    // 37 * 1.15 = 42.55: the view keeps the fraction, the slider shows it rounded to 43.
    EXPECT_EQ(window->zoom_slider->value(), 43);
    window->zoom_100();
    EXPECT_EQ(window->zoom_value_label->text(), "100%");
}

TEST_F(StudioWorkspace, WorkspaceDialogAppliesOnOkAndItsButtonsAtOnce) {
    auto window = make_window();
    WorkspaceSettingsDialog dialog(window->ribbon, window->dock_manager, window.get());
    EXPECT_EQ(dialog.windowTitle(), u("Espacio de trabajo"));
    EXPECT_EQ(dialog.size(), QSize(480, 280));
    ASSERT_EQ(dialog.mode_combo->count(), int(RIBBON_PRESETS.size()));
    EXPECT_EQ(dialog.mode_combo->currentData().toString(), window->ribbon->mode());
    dialog.show();
    EXPECT_TRUE(shot(&dialog, "workspace_settings_dialog"));

    // OK without a change rewrites both stored values.
    QSettings(QStringLiteral("ORVA Control"), QStringLiteral("ORVA HMI Studio")).remove("workspace/ribbon_mode");
    QSettings(QStringLiteral("ORVA Control"), QStringLiteral("ORVA HMI Studio")).remove("workspace/ribbon_collapsed");
    dialog.apply();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(env_.stored("workspace/ribbon_mode").toString(), "compact");
    EXPECT_EQ(env_.stored("workspace/ribbon_collapsed").toString(), "false");

    // "Restaurar disposición recomendada", then Cancel: the layout stays recommended.
    window->dock_manager->hide_all();
    WorkspaceSettingsDialog second(window->ribbon, window->dock_manager, window.get());
    second.show();
    second.collapsed_check->setChecked(true);
    second.restore_button->click();
    // Cancel drops the ticked box, so the ribbon stays open, but does not take back what the
    // button already did.
    second.reject();
    EXPECT_FALSE(window->ribbon->collapsed());
    for (const StudioDockRow& row : studio_docks())
        EXPECT_EQ(window->dock_manager->modes().at(row.key), DockManager::recommended_mode(row.key)) << row.key;

    // The menu command runs it through the dialog runner.
    dialogs.reject("WorkspaceSettingsDialog");
    window->open_workspace_settings();
    // Just one run: the two dialogs above were built by the test itself and did not pass through
    // the runner.
    EXPECT_EQ(dialogs.runs, QStringList({"WorkspaceSettingsDialog"}));
}

}  // namespace
}  // namespace orva::test
