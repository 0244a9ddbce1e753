// The main of the studio's benchmark programs: offscreen unless a platform is named, every
// data folder (home, program data, local data, settings) in the caller's temporary folder,
// the studio's fonts and look, and the budget rows printed after the run.
#pragma once
#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdlib>
#include <vector>

#include "bench/bench_support.h"
#include "designer/fonts.h"
#include "designer/studio/studio_style.h"

namespace orva::bench {

inline int run_studio_benchmarks(int argc, char** argv, const QTemporaryDir& root, std::vector<BudgetRow> budgets) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    for (const char* name : {"HOME", "PROGRAMDATA", "LOCALAPPDATA", "XDG_CONFIG_HOME"})
        setenv(name, root.path().toUtf8().constData(), 1);
    return run_benchmarks<QApplication>(
        argc, argv, [&budgets](const TimesReporter& reporter) { print_budgets(reporter, budgets); },
        [&root] {
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root.path());
            QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root.path());
            install_font_substitutions();
            apply_app_theme(*qApp);
        });
}

}  // namespace orva::bench
