// Gallery and dynamics editor benchmarks on the committed library plus 500 "Mi Galería"
// images (offscreen, data folders in a temporary directory): opening the component gallery
// with a cold icon cache (budget 400 ms, counter `entries`), one "Todas" search rebuild
// with the icons cached (60 ms), opening the appearance gallery (300 ms) and opening the
// dynamics editor on a table of 20,000 tags (250 ms).
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "core/base/resource_paths.h"
#include "core/hmi_object.h"
#include "core/tag_store.h"
#include "designer/fonts.h"
#include "designer/hmi_graphics_object.h"
#include "designer/studio/galleries/appearance_gallery_dialog.h"
#include "designer/studio/galleries/component_gallery_dialog.h"
#include "gallery/image_library.h"
#include "gallery/user_gallery.h"
#include "stage5/ui/dynamics_dialog.h"

namespace {

// 500 small user images, their index and thumbnails made once.
void prepare_gallery() {
    // Each gallery benchmark calls this, so any one of them can run alone under a filter, while
    // the images are built only once per process.
    static bool done = false;
    if (done) return;
    done = true;
    // Comes before the gallery is saved or loaded, so that resources are looked up from the source
    // tree instead of the folder of the benchmark program.
    orva::set_executable_dir_for_tests(ORVA_SOURCE_ROOT);
    orva::Json records = orva::Json::array();
    for (int i = 0; i < 500; ++i) {
        QImage image(48, 32, QImage::Format_ARGB32);
        // The hue wraps at 360, so images 360 to 499 repeat the colours of images 0 to 139. Their
        // ids and labels still differ.
        image.fill(QColor::fromHsv(i % 360, 200, 200));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        // The buffer has to be open for writing before the image can be encoded into it.
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        const std::string b64 = bytes.toBase64().toStdString();
        records.push_back(orva::Json{{"id", "user.bench" + std::to_string(i)},
                                     {"label", "Imagen " + std::to_string(i)},
                                     {"kind", "image"},
                                     {"state_mode", 1},
                                     {"image_b64", b64},
                                     {"preview_image_b64", b64},
                                     {"source_name", "imagen_" + std::to_string(i) + ".png"},
                                     {"locked", false}});
    }
    orva::save_user_gallery(records);
    // Loads the index once here, outside any timed loop, so the first benchmark does not carry
    // that cost.
    benchmark::DoNotOptimize(orva::load_gallery_index().size());
}

// The dialog lives for one iteration, so the time covers building it and destroying it.
void BM_ComponentGalleryOpen(benchmark::State& state) {
    prepare_gallery();
    int entries = 0;
    for (auto _ : state) {
        orva::ComponentGalleryDialog dialog;
        entries = dialog.list->count();
    }
    state.counters["entries"] = entries;
}
BENCHMARK(BM_ComponentGalleryOpen)->Name("ComponentGalleryOpen")->Unit(benchmark::kMillisecond);

// Keeps one dialog open and times only the rebuild of its list under a changing search text.
void BM_ComponentGallerySearch(benchmark::State& state) {
    prepare_gallery();
    orva::ComponentGalleryDialog dialog;
    dialog.select_category(QStringLiteral("Todas"));
    dialog.rebuild();  // every icon drawn once
    int i = 0;
    for (auto _ : state) {
        // With signals blocked, setting the text cannot trigger a rebuild through the field's own
        // change signal, so just the explicit call below is measured.
        dialog.search->blockSignals(true);
        // The two words alternate, starting with "imagen", so no rebuild repeats the search before
        // it.
        dialog.search->setText((i++ % 2) ? QStringLiteral("válvula") : QStringLiteral("imagen"));
        dialog.search->blockSignals(false);
        dialog.rebuild();
    }
    // The count belongs to the last search made: "imagen" after an odd number of iterations,
    // "válvula" after an even one.
    state.counters["entries"] = dialog.list->count();
}
BENCHMARK(BM_ComponentGallerySearch)->Name("ComponentGallerySearch")->Unit(benchmark::kMillisecond);

void BM_AppearanceGalleryOpen(benchmark::State& state) {
    prepare_gallery();
    for (auto _ : state) {
        orva::AppearanceGalleryDialog dialog("valve", "valve.ball");
        // Using the count keeps the compiler from treating the dialog's result as unused.
        benchmark::DoNotOptimize(dialog.list->count());
    }
}
BENCHMARK(BM_AppearanceGalleryOpen)->Name("AppearanceGalleryOpen")->Unit(benchmark::kMillisecond);

// Needs no gallery images, so it skips prepare_gallery. The table and the object are built once,
// and each iteration opens a new dialog on them.
void BM_DynamicsDialogOpen(benchmark::State& state) {
    orva::TagStore tags;
    for (int i = 1; i <= state.range(0); ++i) tags.add("TAG_" + std::to_string(i), "", "REAL");
    // Declared after the table it points to, so it is destroyed first.
    orva::HmiGraphicsObject item(orva::HmiObject::from_dict({{"kind", "tank"}, {"width", 120}, {"height", 210}}), &tags,
                                 nullptr);
    for (auto _ : state) {
        orva::DynamicsDialog dialog(&item, &tags);
        benchmark::DoNotOptimize(dialog.tabs);
    }
}
BENCHMARK(BM_DynamicsDialogOpen)->Name("DynamicsDialogOpen")->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Done before run_benchmarks creates the QApplication, which reads the platform when it
    // starts. A value set by the caller is kept.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir data;  // nothing reaches the real home or data folders
    for (const char* var : {"HOME", "LOCALAPPDATA", "PROGRAMDATA", "TMPDIR", "XDG_CONFIG_HOME"})
        setenv(var, data.path().toUtf8().constData(), 1);
    return orva::bench::run_benchmarks<QApplication>(
        argc, argv,
        [](const orva::bench::TimesReporter& reporter) {
            // None of these has a fixed iteration count, so the keys are the plain names; only the
            // dynamics editor adds its argument.
            orva::bench::print_budgets(reporter, {{"ComponentGalleryOpen", 400.0},
                                                  {"ComponentGallerySearch", 60.0},
                                                  {"AppearanceGalleryOpen", 300.0},
                                                  {"DynamicsDialogOpen/20000", 250.0}});
        },
        [] { orva::install_font_substitutions(); });
}
