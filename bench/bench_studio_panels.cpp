// Studio panel benchmarks on a tag table of TAG_1 ... TAG_20000 spread over 4 devices
// (offscreen, data folders in a temporary directory): opening the TAG grid (budget
// 1000 ms), filtering it by "tag_1234" (100 ms, counter `visible` = 11), one live value
// change (1 ms) and one "Polling" edit with its rebuild (1000 ms).
#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench/bench_support.h"
#include "comm/model/device_config.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/fonts.h"
#include "designer/panels/tag_grid_model.h"
#include "designer/panels/tag_manager_panel.h"

namespace {

// Data behind a panel, with `project` built on the address of `tags`. Keep `tags` declared first:
// members are constructed in declaration order and destroyed in reverse, so the store outlives the
// project.
struct TagWorld {
    orva::TagStore tags;
    orva::HmiProject project{&tags};
    explicit TagWorld(int count) {
        for (int d = 0; d < 4; ++d) {
            orva::DeviceConfig device;
            device.device_id = "DEV_" + std::to_string(d);
            device.name = "Equipo " + std::to_string(d);
            device.driver = "SIM";
            project.add_device(device);
        }
        // Numbering starts at 1 and i % 4 picks the device: TAG_1 goes to DEV_1, TAG_4 to DEV_0,
        // and a count of 20000 gives 5000 tags per device.
        for (int i = 1; i <= count; ++i)
            tags.add("TAG_" + std::to_string(i), "A" + std::to_string(i), "INT", "SIM", 0, "Señal " + std::to_string(i),
                     "DEV_" + std::to_string(i % 4));
    }
};

// The panel works on the world's own store and project by pointer, so a caller declares the world
// before the panel. Events are processed here so that the pending show and layout work is done
// before the panel is handed back.
std::unique_ptr<orva::TagManagerPanel> open_panel(TagWorld& world) {
    auto panel = std::make_unique<orva::TagManagerPanel>(&world.tags, &world.project);
    panel->resize(1600, 700);
    panel->show();
    QApplication::processEvents();
    return panel;
}

void BM_Open(benchmark::State& state) {
    TagWorld world(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The panel is destroyed at the end of the loop body, so its teardown is timed together
        // with its opening. The tag table is built outside the loop and is not.
        auto panel = open_panel(world);
        benchmark::DoNotOptimize(panel->grid_model()->rowCount());
    }
}
BENCHMARK(BM_Open)->Name("TagManagerPanel/Open")->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_Filter(benchmark::State& state) {
    TagWorld world(static_cast<int>(state.range(0)));
    auto panel = open_panel(world);
    int i = 0;
    for (auto _ : state) {
        // Two needles of 11 hits each, so every iteration filters every row.
        panel->search_edit()->setText((i++ % 2) ? QStringLiteral("tag_1235") : QStringLiteral("tag_1234"));
        QApplication::processEvents();
    }
    // Read after the loop, when either needle may be the last one; both leave 11 rows. For
    // "tag_1234" these are TAG_1234 and TAG_12340 to TAG_12349.
    state.counters["visible"] = panel->filter_model()->rowCount();
}
BENCHMARK(BM_Filter)->Name("TagManagerPanel/Filter")->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_LiveValue(benchmark::State& state) {
    TagWorld world(static_cast<int>(state.range(0)));
    auto panel = open_panel(world);
    int value = 0;
    // The counter makes each update carry a new value. Events wait until the loop has ended, so
    // the time holds the call and what it runs directly, not the work it leaves in the event
    // queue.
    for (auto _ : state) world.tags.apply_driver_update("TAG_777", ++value, "GOOD", "", "", false);
    QApplication::processEvents();
}
BENCHMARK(BM_LiveValue)->Name("TagManagerPanel/LiveValue")->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_EditCell(benchmark::State& state) {
    TagWorld world(static_cast<int>(state.range(0)));
    auto panel = open_panel(world);
    orva::TagGridModel* model = panel->grid_model();
    // The row comes from the grid model itself, not from the filter model, and is looked up once,
    // outside the timing.
    const QModelIndex cell = model->index(model->row_of("TAG_5000"), orva::TagGridModel::POLLING);
    int poll = 100;
    for (auto _ : state) {
        // The first edit writes 101 and each later one a higher number, so no edit repeats the
        // cell's previous value.
        model->setData(cell, QString::number(++poll), Qt::EditRole);
        // Called inside the loop so that the rebuild counts towards the edit that caused it.
        panel->flush_rebuild();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_EditCell)->Name("TagManagerPanel/EditCell")->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir data;  // nothing reaches the real home or data folders
    // Set before run_benchmarks constructs the QApplication, so that Qt already starts with these
    // folders. `data` lives until main returns, after the benchmarks have finished.
    for (const char* var : {"HOME", "LOCALAPPDATA", "PROGRAMDATA", "TMPDIR", "XDG_CONFIG_HOME"})
        setenv(var, data.path().toUtf8().constData(), 1);
    return orva::bench::run_benchmarks<QApplication>(
        argc, argv,
        [](const orva::bench::TimesReporter& reporter) {
            orva::bench::print_budgets(reporter, {{"TagManagerPanel/Open/20000", 1000.0},
                                                  {"TagManagerPanel/Filter/20000", 100.0},
                                                  {"TagManagerPanel/LiveValue/20000", 1.0},
                                                  {"TagManagerPanel/EditCell/20000", 1000.0}});
        },
        [] { orva::install_font_substitutions(); });
}
