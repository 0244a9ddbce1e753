// The runtime settings dialog on a real project and the real normaliser:
// - resolution presets and the custom entry: 1366x768 opens on its preset with the size
//   fields off, 1000x700 on "Personalizada…"; Full HD then custom keeps 1920x1080; typing a
//   size under a preset switches to custom without a signal loop;
// - a values() table (empty host, kept hotkey, full screen window size, ranges held,
//   unknown key kept, no screens);
// - every widget flipped changes exactly the 29 edited keys;
// - a host off this machine is asked about at OK (No keeps the dialog open);
// - at any dialog height every row keeps its height (the wrapped notes included) and the
//   body scrolls, the buttons stay below it;
// - under the studio look at the dialog's own size, the first group's rows neither overlap
//   nor fall under their minimum sizes, and the group is wholly in view across.
#include <QApplication>
#include <QScrollBar>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSpinBox>

#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/hmi_project.h"
#include "core/screen.h"
#include "core/tag_store.h"
#include "designer/dialogs/form_kit.h"
#include "designer/studio/runtime_settings_dialog.h"
#include "runtime/model/runtime_settings.h"
#include "tests/designer/studio/studio_test_env.h"
#include "tests/support/data_root.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/dialogs/shot.h"

namespace orva {
namespace {

// Checks the round trip from a project's stored settings through the dialog's widgets and back.
// Each test builds the dialog from the fixture's project, edits widgets found by type, test id or
// text, and reads values(), target_size() or the dialog's result. The layout tests instead measure
// the rows against the sizes they ask for. The set below names the keys that widgets may change;
// the flip test compares it for equality, so a setting that gains or loses a widget must be added
// or removed here.
const std::set<std::string> EDITED{
    "startup_screen", "fullscreen", "kiosk_mode", "screen_index", "show_status_bar",
    "virtual_keyboard_enabled", "virtual_keyboard_numeric", "virtual_keyboard_alphanumeric",
    "virtual_keyboard_layout", "virtual_keyboard_scale_percent", "virtual_keyboard_position",
    "simulation_mode", "simulation_screen_index", "simulation_window_width", "simulation_window_height",
    "simulation_startup_screen", "simulation_show_tag_panel", "simulation_always_on_top", "comm_mode",
    "service_launch_mode", "service_host", "service_port", "auto_start_online", "restart_runtime",
    "restart_on_clean_exit", "restart_comm", "runtime_hang_timeout_s", "service_heartbeat_timeout_s",
    "state_cache_enabled"};

class RuntimeSettingsDialogTest : public test::DialogTest {
protected:
    // The project keeps to the tag store it is given, so tags is declared first and outlives it.
    // The added screen also matters to the flip test: in a list with one entry, (0 + 1) % 1 is 0
    // and the choice would not move.
    RuntimeSettingsDialogTest() : project(&tags) {
        project.add_screen("Alarmas");
        project.set_target_size(1366, 768);
    }
    test::ScopedDataRoot root;
    TagStore tags;
    HmiProject project;
};

TEST_F(RuntimeSettingsDialogTest, PresetsAndCustomSizeWithoutLoops) {
    {
        RuntimeSettingsDialog dialog(project);
        EXPECT_EQ(dialog.windowTitle(), "Configuración Runtime y Simulación — ORVA HMI");
        EXPECT_EQ(dialog.project_resolution->currentText(), "1366 × 768");
        // The target width and height are found by position, as the first two spin boxes in child
        // order. A spin box created before them in the dialog would shift both indexes.
        QList<QSpinBox*> spins = dialog.findChildren<QSpinBox*>();
        QSpinBox* width = spins[0];
        QSpinBox* height = spins[1];
        EXPECT_FALSE(width->isEnabled());
        EXPECT_FALSE(height->isEnabled());

        dialog.project_resolution->setCurrentText("1920 × 1080 — Full HD");
        // A preset writes its size into the two fields even though they are disabled, which is why
        // the custom entry can start from 1920 by 1080 afterwards.
        EXPECT_EQ(dialog.target_size(), std::make_pair(std::int64_t(1920), std::int64_t(1080)));
        dialog.project_resolution->setCurrentText("Personalizada…");
        EXPECT_TRUE(width->isEnabled());
        EXPECT_EQ(dialog.target_size(), std::make_pair(std::int64_t(1920), std::int64_t(1080)));

        // A size typed under a preset selects the custom entry and keeps the typed value.
        dialog.project_resolution->setCurrentText("1280 × 720");
        EXPECT_FALSE(width->isEnabled());
        // setValue() works on a disabled field and emits the same change signal as typing. The
        // switch to the custom entry must keep 1300 and leave the height at the preset's 720.
        width->setValue(1300);
        EXPECT_EQ(dialog.project_resolution->currentText(), "Personalizada…");
        EXPECT_TRUE(width->isEnabled() && height->isEnabled());
        EXPECT_EQ(dialog.target_size(), std::make_pair(std::int64_t(1300), std::int64_t(720)));
        // Typing the preset's own size back leaves the custom entry alone.
        width->setValue(1280);
        // Jumping back to the preset here would disable the fields while the user is still typing
        // in them.
        EXPECT_EQ(dialog.project_resolution->currentText(), "Personalizada…");
        test::shot(&dialog, "runtime_settings_dialog", "studio");
    }
    // No preset has this size, so the dialog has to open on the custom entry with the fields on.
    project.set_target_size(1000, 700);
    RuntimeSettingsDialog custom(project);
    EXPECT_EQ(custom.project_resolution->currentText(), "Personalizada…");
    EXPECT_TRUE(custom.findChildren<QSpinBox*>()[0]->isEnabled());
    EXPECT_EQ(custom.target_size(), std::make_pair(std::int64_t(1000), std::int64_t(700)));
}

TEST_F(RuntimeSettingsDialogTest, ValuesTable) {
    struct Case {
        const char* name;
        Json stored;
        std::function<void(RuntimeSettingsDialog&)> edit;
        const char* key;
        Json expected;
    };
    // Blanks only, so the case covers trimming as well as the fallback to 127.0.0.1.
    const auto host = [](RuntimeSettingsDialog& d) { by_test_id<QLineEdit>(&d, "service_host")->setText("   "); };
    // Picks the combo box by an entry it offers, then looks for the window width by its maximum of
    // 7680. No enabled spin box with that maximum may remain in full screen mode.
    const auto fullscreen = [](RuntimeSettingsDialog& d) {
        for (QComboBox* combo : d.findChildren<QComboBox*>())
            if (combo->findText("Pantalla completa") >= 0) combo->setCurrentText("Pantalla completa");
        for (QSpinBox* spin : d.findChildren<QSpinBox*>())
            if (spin->maximum() == 7680 && spin->isEnabled()) ADD_FAILURE() << "window width still enabled";
    };
    // Numbers out of range are moved to the nearest limit: port 80 becomes 1024, index 20 becomes
    // 15 and a timeout of 1 becomes 3.0. Text that is no number gives the default port 37651, and
    // a start screen that no longer exists gives "Principal". Full screen disables the window
    // width, yet the stored 1600 must survive.
    const std::vector<Case> cases = {
        {"empty host", Json{{"service_host", "10.0.0.1"}}, host, "service_host", "127.0.0.1"},
        {"kept hotkey", Json{{"diagnostics_hotkey", "Ctrl+Alt+F9"}}, nullptr, "diagnostics_hotkey", "Ctrl+Alt+F9"},
        {"full screen size", Json{{"simulation_window_width", 1600}}, fullscreen, "simulation_window_width", 1600},
        {"port 80", Json{{"service_port", 80}}, nullptr, "service_port", 1024},
        {"index 20", Json{{"screen_index", 20}}, nullptr, "screen_index", 15},
        {"timeout 1", Json{{"runtime_hang_timeout_s", 1}}, nullptr, "runtime_hang_timeout_s", 3.0},
        {"unknown key", Json{{"vendor_extra", Json{{"a", 1}}}}, nullptr, "vendor_extra", Json{{"a", 1}}},
        {"gone start screen", Json{{"startup_screen", "Borrada"}}, nullptr, "startup_screen", "Principal"},
        {"port text", Json{{"service_port", "abc"}}, nullptr, "service_port", 37651},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces all the settings, so no row sees what an earlier one stored.
        project.runtime_settings = c.stored;
        RuntimeSettingsDialog dialog(project);
        if (c.edit) c.edit(dialog);
        const Json values = dialog.values();
        // A missing key reads as null and shows up as a mismatch instead of throwing.
        EXPECT_EQ(values.value(c.key, Json()), c.expected);
        // At least, not exactly, because the unknown key is carried on top of the defaults.
        EXPECT_GE(values.size(), DEFAULT_RUNTIME_SETTINGS.size());
    }
    EXPECT_TRUE(prompts.calls.empty());
}

TEST_F(RuntimeSettingsDialogTest, NoScreensGivesEmptyStartScreen) {
    // Emptied before the dialog is built, because its lists of screens are filled from the
    // project.
    project.screens = OrderedMap<Screen>();
    project.runtime_settings = Json{{"startup_screen", "Principal"}};
    RuntimeSettingsDialog dialog(project);
    // With no screens the start list is recognised by having no entries.
    QComboBox* start = nullptr;
    for (QComboBox* combo : dialog.findChildren<QComboBox*>())
        if (combo != dialog.project_resolution && combo->count() == 0) start = combo;
    ASSERT_NE(start, nullptr);
    // The stored name must not come back, since it no longer refers to a screen.
    EXPECT_EQ(dialog.values()["startup_screen"], "");
}

TEST_F(RuntimeSettingsDialogTest, EveryWidgetFlippedChangesExactlyTheEditedKeys) {
    // These keys have no widget in the dialog, so they must come out unchanged whatever is
    // flipped.
    Json stored = Json{{"scale_mode", "stretch"},       {"state_cache_interval_ms", 2500},
                       {"runtime_heartbeat_interval_ms", 700}, {"restart_backoff_max_s", 90},
                       {"diagnostics_hotkey", "F12"},   {"allow_escape_windowed", true},
                       {"simulation_scale_mode", "none"}, {"vendor_extra", "x"}};
    project.runtime_settings = stored;
    RuntimeSettingsDialog dialog(project);
    // The baseline is taken from the same dialog, after normalising. Compared with the raw stored
    // settings, each filled-in default would look like a change.
    const Json before = dialog.values();
    for (QCheckBox* box : dialog.findChildren<QCheckBox*>()) box->setChecked(!box->isChecked());
    // Spin boxes first: "Pantalla completa" disables the window size fields.
    for (QSpinBox* spin : dialog.findChildren<QSpinBox*>())
        if (spin->isEnabled()) spin->setValue(spin->value() == spin->maximum() ? spin->minimum() : spin->maximum());
    // Moves to the next entry and wraps at the end: with three entries, index 2 goes to 0. The
    // resolution list is left out because the target size is not one of the settings in values().
    for (QComboBox* combo : dialog.findChildren<QComboBox*>())
        if (combo != dialog.project_resolution) combo->setCurrentIndex((combo->currentIndex() + 1) % combo->count());
    // QDoubleSpinBox does not derive from QSpinBox, so the loop above did not reach the two
    // timeouts.
    for (QDoubleSpinBox* spin : dialog.findChildren<QDoubleSpinBox*>()) spin->setValue(spin->maximum());
    // Still this machine, but a different text from the default address, so the key counts as
    // changed.
    by_test_id<QLineEdit>(&dialog, "service_host")->setText("localhost");
    const Json after = dialog.values();

    std::set<std::string> changed;
    for (const auto& [key, value] : after.items())
        if (!before.contains(key) || before[key] != value) changed.insert(key);
    // Equality works both ways: a widget that writes no key and a key that changes without being
    // listed both fail.
    EXPECT_EQ(changed, EDITED);
    for (const auto& [key, value] : stored.items()) EXPECT_EQ(after[key], value) << key;
    // The loop above walks only the keys present afterwards, so a dropped key would be missed
    // without this size check.
    EXPECT_EQ(after.size(), before.size());
    // The project itself is untouched by the dialog.
    EXPECT_EQ(project.runtime_settings, stored);
}

TEST_F(RuntimeSettingsDialogTest, HostOffThisMachineIsAskedFirst) {
    struct Case {
        const char* host;
        bool answer;
        bool asked;
        bool accepted;
    };
    for (const Case& c : {Case{"127.0.0.1", false, false, true}, Case{"::1", false, false, true},
                          Case{"LocalHost", false, false, true}, Case{"", false, false, true},
                          Case{"0.0.0.0", false, true, false}, Case{"192.168.1.20", true, true, true}}) {
        SCOPED_TRACE(c.host);
        // The recorder belongs to the fixture and would otherwise still hold the questions of
        // earlier rows.
        prompts.calls.clear();
        prompts.answer_question = c.answer;
        RuntimeSettingsDialog dialog(project);
        by_test_id<QLineEdit>(&dialog, "service_host")->setText(c.host);
        // Shown first, because isVisible() below can tell whether accept() closed the dialog only
        // if it was open.
        dialog.show();
        dialog.accept();
        EXPECT_EQ(prompts.of("question").size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(prompts.of("question")[0].title, "Host IPC");
        }
        // Answering No must leave both signs of an open dialog: a result other than Accepted and a
        // visible window.
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted);
        EXPECT_EQ(dialog.isVisible(), !c.accepted);
    }
}

TEST_F(RuntimeSettingsDialogTest, RowsKeepTheirHeightsAndTheBodyScrolls) {
    // At both heights the content must be taller than the view, so a layout that squeezes rows
    // instead of scrolling is caught.
    for (const int height : {850, 500}) {
        SCOPED_TRACE(height);
        RuntimeSettingsDialog dialog(project);
        dialog.resize(680, height);
        test::shot(&dialog, QStringLiteral("runtime_settings_dialog_%1").arg(height), "studio");
        auto* scroll = dialog.findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        // A maximum above zero means there is something to scroll.
        EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
        // The buttons are children of the dialog and not of the scrolled body, so they cannot
        // scroll out of reach.
        EXPECT_EQ(dialog.findChild<QDialogButtonBox*>()->parentWidget(), &dialog);
        for (QWidget* w : scroll->widget()->findChildren<QWidget*>()) {
            // The rows' widgets (not the parts inside a spin box or a combo box).
            const bool row = qobject_cast<QGroupBox*>(w->parentWidget()) || w->parentWidget() == scroll->widget();
            // Group boxes are skipped as rows, but their contents are still visited because
            // findChildren() goes down through all levels.
            if (!row || !w->isVisible() || qobject_cast<QGroupBox*>(w)) continue;
            // A wrapped label needs more lines the narrower it gets, so its need is asked for at
            // the width it really has. Other widgets are held to their minimum size hint.
            const int needed = w->hasHeightForWidth() ? w->heightForWidth(w->width()) : w->minimumSizeHint().height();
            EXPECT_GE(w->height(), needed) << w->metaObject()->className() << " "
                                           << (qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text().toStdString() : "");
        }
    }
}

TEST_F(RuntimeSettingsDialogTest, FirstGroupFitsAtTheOwnSizeUnderTheStudioLook) {
    // The studio style changes fonts and padding, and so the sizes that rows ask for. It has to be
    // in place before the dialogs are built.
    test::ensure_studio_theme();
    for (const auto& [w, h] : {std::pair{1366, 768}, std::pair{1280, 720}}) {
        SCOPED_TRACE(w);
        project.set_target_size(w, h);
        // No resize() follows, because the size the dialog picks for itself is what is being
        // tested.
        RuntimeSettingsDialog dialog(project);
        dialog.show();
        // Handling the first events can post further layout work, so a second pass lets the
        // geometry settle.
        QApplication::processEvents();
        QApplication::processEvents();
        test::shot(&dialog, QStringLiteral("runtime_settings_dialog_look_%1").arg(w), "studio");
        auto* group = dialog.findChild<QGroupBox*>();
        ASSERT_NE(group, nullptr);
        auto* scroll = dialog.findChild<QScrollArea*>();
        QWidget* view = scroll ? scroll->viewport() : static_cast<QWidget*>(&dialog);
        // Translated into the coordinates of the visible area, so that a group reaching past
        // either side shows up as cut off.
        const QRect across(group->mapTo(view, QPoint(0, 0)), group->size());
        EXPECT_GE(across.left(), 0);
        // QRect::right() is left + width - 1, so in a view 600 wide the last column in view is
        // 599.
        EXPECT_LE(across.right(), view->width() - 1);

        std::vector<QWidget*> rows;
        // Direct children only: the inner parts of a combo or spin box lie inside their parent and
        // would count as overlaps.
        for (QWidget* row : group->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (row->isVisible()) rows.push_back(row);
        // Eight rows of a label and a field make 16 widgets, and the note is the 17th. Fewer would
        // mean that rows are hidden and the checks below prove too little.
        ASSERT_GE(rows.size(), 17u);  // 8 labelled rows and the note
        const QRect inside = group->contentsRect();
        for (size_t i = 0; i < rows.size(); ++i) {
            QWidget* row = rows[i];
            const auto* label = qobject_cast<QLabel*>(row);
            SCOPED_TRACE(std::string(row->metaObject()->className()) + " " +
                         (label ? label->text().left(24).toStdString() : std::string()));
            const QSize least = row->minimumSizeHint();
            EXPECT_GE(row->width(), least.width());
            EXPECT_GE(row->height(), row->hasHeightForWidth() ? row->heightForWidth(row->width()) : least.height());
            EXPECT_TRUE(inside.contains(row->geometry()));
            // Starting at i + 1 compares each pair once and never a row with itself.
            for (size_t j = i + 1; j < rows.size(); ++j)
                EXPECT_FALSE(row->geometry().intersects(rows[j]->geometry()))
                    << "overlaps " << rows[j]->metaObject()->className();
        }
    }
}

}  // namespace
}  // namespace orva
