// Studio shell benchmarks (offscreen, the studio look applied, settings in a temporary
// folder): building and showing a ribbon of 7 pages with 140 commands (budget 100 ms),
// refitting all 140 commands on a preset change (budget 50 ms) and showing a dialog of 300
// widgets under APP_QSS (budget 200 ms). The summary prints each time against its budget.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench/bench_support.h"
#include "designer/fonts.h"
#include "designer/icons.h"
#include "designer/studio/ribbon_bar.h"
#include "designer/studio/studio_style.h"

namespace {

// fill_ribbon reads exactly eight entries by index, so a shorter list would be read past its end.
constexpr const char* kIcons[] = {"new", "open", "save", "compile", "tags", "alarms", "export", "security"};

// 7 pages of 4 groups with 5 commands each; labels of several lengths.
void fill_ribbon(orva::RibbonBar& ribbon, int commands) {
    // The icons are made once per call and shared by the commands, so 140 commands cost eight icon
    // lookups. In BM_RibbonBuild this is part of the measured time.
    const QIcon icons[] = {orva::icon(kIcons[0]), orva::icon(kIcons[1]), orva::icon(kIcons[2]), orva::icon(kIcons[3]),
                           orva::icon(kIcons[4]), orva::icon(kIcons[5]), orva::icon(kIcons[6]), orva::icon(kIcons[7])};
    const QString labels[] = {"Nuevo", "Guardar", "Centro de Ayuda", "Explorador S7-200", "Online Ingeniería"};
    for (int i = 0; i < commands; ++i) {
        // The page changes with each command and the group after every seven, so the pattern
        // repeats after 28 commands and 140 fill each group with 5. Command 30 goes to page 2,
        // group 0, with the label "Nuevo30".
        const QString page = QStringLiteral("Página %1").arg(i % 7);
        const QString group = QStringLiteral("Grupo %1").arg((i / 7) % 4);
        ribbon.add_command(page, group, icons[i % 8], labels[i % 5] + QString::number(i), [] {});
    }
    // Called once, after the last command has been added.
    ribbon.finalize();
}

void BM_RibbonBuild(benchmark::State& state) {
    for (auto _ : state) {
        QMainWindow window;
        // The window is the parent and deletes the ribbon. As the window is local to the loop
        // body, this teardown is part of the measured time too.
        auto* ribbon = new orva::RibbonBar(&window);
        window.addToolBar(ribbon);
        fill_ribbon(*ribbon, static_cast<int>(state.range(0)));
        window.resize(1366, 768);
        window.show();
        QApplication::processEvents();
        benchmark::DoNotOptimize(ribbon->commands().size());
    }
}
BENCHMARK(BM_RibbonBuild)->Arg(140)->Unit(benchmark::kMillisecond);

// One ribbon is built and shown before the loop and reused, so the time covers just the mode
// change and the events it raises.
void BM_RibbonSetMode(benchmark::State& state) {
    QMainWindow window;
    auto* ribbon = new orva::RibbonBar(&window);
    window.addToolBar(ribbon);
    fill_ribbon(*ribbon, static_cast<int>(state.range(0)));
    window.resize(1366, 768);
    window.show();
    QApplication::processEvents();
    const char* keys[] = {"normal", "large", "compact", "icons"};
    int next = 0;
    for (auto _ : state) {
        // Cycling through four different keys means that each call after the first asks for a mode
        // other than the current one, also when "icons" wraps round to "normal".
        ribbon->set_mode(keys[next++ % 4]);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_RibbonSetMode)->Arg(140)->Unit(benchmark::kMillisecond);

void BM_ThemedDialog(benchmark::State& state) {
    const int widgets = static_cast<int>(state.range(0));
    for (auto _ : state) {
        QDialog dialog;
        auto* grid = new QGridLayout(&dialog);
        for (int i = 0; i < widgets; ++i) {
            QWidget* w = nullptr;
            // Five kinds in turn, so 300 widgets are 60 of each. With ten columns a column holds a
            // single kind: labels, for example, fill columns 0 and 5.
            switch (i % 5) {
                case 0: w = new QLabel(QStringLiteral("Campo %1").arg(i)); break;
                case 1: w = new QLineEdit(QStringLiteral("valor")); break;
                case 2: w = new QSpinBox; break;
                case 3: w = new QComboBox; break;
                default: w = new QPushButton(QStringLiteral("Botón")); break;
            }
            // The widgets are created without a parent; adding them to the dialog's layout makes
            // them its children, so they are deleted with it at the end of the iteration. Widget
            // 299 sits in row 29, column 9.
            grid->addWidget(w, i / 10, i % 10);
        }
        // show() returns at once, where exec() would wait for the dialog to be closed;
        // processEvents then does the layout and painting that are due.
        dialog.show();
        QApplication::processEvents();
        benchmark::DoNotOptimize(dialog.children().size());
    }
}
BENCHMARK(BM_ThemedDialog)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir config;  // the ribbon stores its preset: never in the real home
    setenv("XDG_CONFIG_HOME", config.path().toUtf8().constData(), 1);
    return orva::bench::run_benchmarks<QApplication>(
        argc, argv,
        [](const orva::bench::TimesReporter& reporter) {
            // These benchmarks set no name of their own, so the rows use the function name plus
            // its argument. Changing an Arg without its row drops that line from the summary.
            orva::bench::print_budgets(
                reporter, {{"BM_RibbonBuild/140", 100.0}, {"BM_RibbonSetMode/140", 50.0}, {"BM_ThemedDialog/300", 200.0}});
        },
        [&config] {
            // Redirected before the first ribbon is created, so that its preset is read from and
            // written to the temporary folder.
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
            QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
            orva::install_font_substitutions();
            orva::apply_app_theme(*qApp);
        });
}
