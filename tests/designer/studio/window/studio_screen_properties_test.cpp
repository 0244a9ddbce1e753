// The screen properties command of the studio window: OK writes the dialog's values into the
// current screen (a popup's size, the background), sets the scene rectangle and marks the
// project dirty; Cancel changes nothing.
#include <QGraphicsScene>
#include <QSpinBox>

#include "core/hmi_project.h"
#include "designer/dialogs/form_kit.h"
#include "designer/hmi_scene.h"
#include "designer/studio/screen_properties_dialog.h"
#include "tests/designer/studio/window/studio_window_env.h"

namespace orva::test {
namespace {

using StudioScreenProperties = StudioWindowTest;

// Runs the same command twice, with handlers that play the user by changing the dialog's fields
// and returning its result code. Cancel comes first, so its check is made against a screen that
// nothing has altered yet.
TEST_F(StudioScreenProperties, OkWritesTheScreenAndCancelLeavesIt) {
    auto window = make_window();
    // The returned name is the key used for every later lookup.
    const std::string popup = window->project->add_screen("Detalle", "popup", 400, 300);
    window->change_screen(popup);
    // Cleared so that dirty can only become true through the dialog.
    window->dirty = false;
    const Json before = window->project->screens.at(popup).to_dict();
    dialogs.on(QStringLiteral("ScreenPropertiesDialog"), [](QDialog& dialog) {
        // The cast relies on the handler being registered under this dialog's name.
        auto& properties = static_cast<ScreenPropertiesDialog&>(dialog);
        properties.width_spin->setValue(640);
        properties.mode_combo->select_key(QStringLiteral("gradient"));
        return int(QDialog::Rejected);
    });
    window->open_screen_properties();
    // Compares the whole screen, so a change to a field the handler did not touch would show too.
    EXPECT_EQ(window->project->screens.at(popup).to_dict(), before);
    EXPECT_FALSE(window->dirty);

    dialogs.on(QStringLiteral("ScreenPropertiesDialog"), [](QDialog& dialog) {
        auto& properties = static_cast<ScreenPropertiesDialog&>(dialog);
        properties.width_spin->setValue(640);
        properties.height_spin->setValue(480);
        properties.mode_combo->select_key(QStringLiteral("gradient"));
        return int(QDialog::Accepted);
    });
    window->open_screen_properties();
    const Screen& screen = window->project->screens.at(popup);
    EXPECT_EQ(screen.width, 640);
    EXPECT_EQ(screen.height, 480);
    EXPECT_EQ(screen.background_mode, "gradient");
    EXPECT_EQ(window->scene->sceneRect(), QRectF(0, 0, 640, 480));
    EXPECT_TRUE(window->dirty);
    // Shows that the dialog really ran both times; had it not opened, the Cancel checks would pass
    // for nothing.
    EXPECT_EQ(dialogs.runs.size(), 2);
}

}  // namespace
}  // namespace orva::test
