// Studio command benchmarks (offscreen, a private data root): the backup ZIP of a 50 MB
// project document (budget 2 s), the TAG list CSV of 20,000 tags (budget 400 ms) and one
// insertion of a 50-object faceplate (budget 100 ms). The summary prints each time against
// its budget.
#include <QApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench/bench_studio_support.h"
#include "bench/bench_support.h"
#include "core/hmi_object.h"
#include "core/hmi_project.h"
#include "core/screen.h"
#include "core/tag_store.h"
#include "designer/dialogs/ui_prompts.h"
#include "designer/hmi_scene.h"
#include "designer/studio/studio_window.h"
#include "stage6/model/automation_model.h"

namespace {

// Points at the folder owned by main, which stays alive while the benchmarks run.
QTemporaryDir* g_root = nullptr;

// Every file chooser answers `path`; boxes are silent; nothing else is answered.
class BenchPrompts : public orva::UiPrompts {
public:
    // Read at the moment a save chooser is asked for, so a benchmark sets it before calling the
    // export.
    QString path;
    void information(QWidget*, const QString&, const QString&) override {}
    void warning(QWidget*, const QString&, const QString&) override {}
    void critical(QWidget*, const QString&, const QString&) override {}
    bool question(QWidget*, const QString&, const QString&) override { return false; }
    QString save_file(QWidget*, const QString&, const QString&, const QString&) override { return path; }
    // An empty result is what a Qt file chooser gives when it is cancelled.
    QString open_file(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QStringList open_files(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString folder(QWidget*, const QString&, const QString&) override { return {}; }
    std::optional<QString> item(QWidget*, const QString&, const QString&, const QStringList&, int, bool) override {
        return std::nullopt;
    }
    std::optional<int> integer(QWidget*, const QString&, const QString&, int, int, int) override { return std::nullopt; }
    // Unlike the other inputs, this one accepts the suggested text as it is.
    std::optional<QString> text(QWidget*, const QString&, const QString&, const QString& value) override { return value; }
    std::optional<double> real(QWidget*, const QString&, const QString&, double, double, double, int) override {
        return std::nullopt;
    }
    QColor color(QWidget*, const QColor&, const QString&) override { return {}; }
    int choice(QWidget*, const QString&, const QString&, const QStringList&, int) override { return -1; }
};

QString in_root(const char* name) { return g_root->filePath(QString::fromUtf8(name)); }

// Builds the large document once, saves it, then times only the export. The prompts answer the
// export's file chooser, so nothing waits for a user.
void BM_StudioExportBackup(benchmark::State& state) {
    BenchPrompts prompts;
    // Declared before the window, and so removed after it: the window is built and destroyed while
    // these prompts are in place.
    orva::ScopedUiPrompts scope(&prompts);
    orva::StudioWindow window;
    // 50 images of 1 MB of Base64 each on the first screen: a document of about 50 MB.
    orva::Screen* screen = window.project->screens.find(window.current_screen);
    std::string image(1 << 20, 'A');
    // Varies the text so that it does not compress like a run of one letter. 7919 leaves 47 modulo
    // 64, which is odd, so each block of 64 positions uses all 64 characters; i / 64 then shifts
    // each block by one. Positions 0, 1 and 64 give A, v and B.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 7919 + i / 64) % 64];
    for (int i = 0; i < 50; ++i) {
        orva::HmiObject object("image");
        object.set("image_b64", image);
        // Appended straight to the screen's data, without going through the scene.
        screen->objects.push_back(object.to_dict());
    }
    window.project->save(in_root("grande.ruzi").toStdString());
    // Loads the screen again so that the window shows the objects that were added behind its back.
    window.load_screen(window.current_screen);
    prompts.path = in_root("grande.zip");
    for (auto _ : state) window.export_project_backup();
    // Bytes over 2^20, read after the loop. With zip_mb it shows how far the backup was
    // compressed.
    state.counters["document_mb"] = double(QFileInfo(in_root("grande.ruzi")).size()) / (1 << 20);
    state.counters["zip_mb"] = double(QFileInfo(in_root("grande.zip")).size()) / (1 << 20);
}
BENCHMARK(BM_StudioExportBackup)->Name("StudioExportBackup/L")->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StudioExportTagsCsv(benchmark::State& state) {
    BenchPrompts prompts;
    orva::ScopedUiPrompts scope(&prompts);
    orva::StudioWindow window;
    // Spreads the tags over 40 name prefixes and makes every third one BOOL: t = 0 gives
    // Linea0.TAG_0 as BOOL, t = 41 gives Linea1.TAG_41 as REAL.
    for (int t = 0; t < state.range(0); ++t)
        window.tags->add("Linea" + std::to_string(t % 40) + ".TAG_" + std::to_string(t), "", t % 3 ? "REAL" : "BOOL");
    prompts.path = in_root("tags.csv");
    for (auto _ : state) window.export_tags_definition_csv();
}
BENCHMARK(BM_StudioExportTagsCsv)->Name("StudioExportTagsCsv")->Arg(20000)->Unit(benchmark::kMillisecond);

// Defines one faceplate with a single parameter and times its insertion into an empty scene.
void BM_StudioInsertFaceplate(benchmark::State& state) {
    BenchPrompts prompts;
    orva::ScopedUiPrompts scope(&prompts);
    orva::StudioWindow window;
    orva::Json objects = orva::Json::array();
    for (int o = 0; o < state.range(0); ++o) {
        // Alternates two kinds on a grid ten columns wide: object 23 is a button at x = 210, y =
        // 80.
        orva::HmiObject object(o % 2 ? "button" : "numeric_display");
        object.set("x", (o % 10) * 70);
        object.set("y", (o / 10) * 40);
        // Refers to the EQUIPO parameter declared with the faceplate below; the names have to
        // match.
        object.set("tag", "${EQUIPO}.VALOR_" + std::to_string(o));
        objects.push_back(object.to_dict());
    }
    window.project->faceplates = orva::normalize_faceplates(orva::Json::array(
        {orva::Json{{"name", "Equipo"},
                    {"parameters", orva::Json::array({orva::Json{{"name", "EQUIPO"}, {"default", "M1"}}})},
                    {"objects", objects}}}));
    // The definition above carries no id, so it is read back from the normalized list.
    const std::string id = window.project->faceplates[0]["faceplate_id"].get<std::string>();
    for (auto _ : state) {
        window.insert_faceplate(id);
        state.PauseTiming();
        // Removes the inserted objects off the clock. Otherwise each insertion would meet a fuller
        // scene and the times would grow with the iteration count.
        window.scene->clear_screen();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StudioInsertFaceplate)->Name("StudioInsertFaceplate")->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir root;  // data root, settings and files: never the real home
    // The folder is a local of main, which is enough because the benchmarks finish before main
    // returns.
    g_root = &root;
    // The keys repeat the registered names with their suffixes: /iterations:3 where the count is
    // fixed, and the argument for the other two.
    return orva::bench::run_studio_benchmarks(argc, argv, root, {{"StudioExportBackup/L/iterations:3", 2000.0},
                                                                 {"StudioExportTagsCsv/20000", 400.0},
                                                                 {"StudioInsertFaceplate/50", 100.0}});
}
