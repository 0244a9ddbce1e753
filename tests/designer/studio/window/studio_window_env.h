// What every studio window test needs: the studio settings environment (private data root,
// XDG_CONFIG_HOME), a fixture application root (the assets, and plugins/widgets holding the
// "good" fixture plug-in; <build>/studio_app_root), the recording prompts, review PNGs under <build>/snapshots/studio/.
#pragma once
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

#include <gtest/gtest.h>

#include "core/base/resource_paths.h"
#include "designer/studio/studio_window.h"
#include "plugins/widget_plugin_loader.h"
#include "tests/designer/studio/studio_test_env.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/studio/recording_dialogs.h"
#include "tests/support/temp_dir.h"

namespace orva::test {

class StudioWindowTest : public ::testing::Test {
protected:
    StudioWindowTest() {
        ensure_studio_theme();
        // One application root for the run (the icon folder is looked up once per process).
        const QString root = QStringLiteral(ORVA_SNAPSHOT_DIR "/../studio_app_root");
        QDir().mkpath(root + "/plugins/widgets");
        if (!QFileInfo::exists(root + "/assets")) QFile::link(QStringLiteral(ORVA_SOURCE_ROOT "/assets"), root + "/assets");
        const QString plugin = root + "/plugins/widgets/good" + QLatin1String(widget_plugin_suffix());
        if (!QFileInfo::exists(plugin))
            QFile::copy(QStringLiteral(ORVA_PLUGIN_FIXTURE_DIR "/good") + QLatin1String(widget_plugin_suffix()), plugin);
        set_executable_dir_for_tests(QDir(root).absolutePath().toStdString());
    }
    ~StudioWindowTest() override { set_executable_dir_for_tests({}); }

    std::unique_ptr<StudioWindow> make_window() { return std::make_unique<StudioWindow>(); }

    // A copy of the example project in the test's own folder.
    QString example_copy() {
        const QString target = QString::fromStdString(app_root_.file("example.ruzi"));
        QFile::remove(target);
        QFile::copy(QStringLiteral(ORVA_SOURCE_ROOT "/examples/example.ruzi"), target);
        QFile(target).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return target;
    }

    static bool shot(QWidget* widget, const QString& name) {
        wait_ms(50);  // layout and first paint
        const QString relative = QStringLiteral("studio/") + name;
        QDir().mkpath(QFileInfo(snapshot_path(relative)).path());
        return save_snapshot(widget, relative);
    }

    StudioSettingsEnv env_;
    TempDir app_root_;
    RecordingPrompts prompts;
    // Feature dialogs run by name; a test scripts the ones it opens.
    RecordingDialogs dialogs;

private:
    ScopedUiPrompts scope_{&prompts};
};

}  // namespace orva::test
