// Screen viewer benchmarks (offscreen): CPU load of 200 objects blinking at 800 ms in a shown
// view for 2 s (counter cpu_percent of one core), one paint of each data viewer with its
// source calls after a change of its sources (alarm viewer ALL with 100 current and 400
// history rows; historical trend of 4 tags x 1000 samples of a process value, and of a value
// jumping across its range at every sample; audit viewer of 200 events), the same trend on
// the real database (BM_ViewerPaintStorage), the viewer timer's
// repaint of an alarm viewer and a trend whose sources did not change, and how often an
// alarm viewer queries its sources while a blinking object overlaps it (queries_per_s).
#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/action_engine.h"
#include "core/base/clock.h"
#include "core/base/number_text.h"
#include "core/tag_store.h"
#include "designer/fonts.h"
#include "designer/hmi_graphics_object.h"
#include "designer/hmi_scene.h"
#include "designer/hmi_view.h"
#include "stage4/stage4_storage.h"
#include "tests/support/fake_engines.h"

namespace {

using orva::Json;

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Runs the event loop for `ms` (blocking between events, so idle time costs no CPU).
void run_events(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

Json blinking(int i) {
    return Json{{"kind", "button"},
                {"object_id", "BL" + std::to_string(i)},
                {"x", (i % 20) * 60},
                {"y", (i / 20) * 40},
                {"width", 56},
                {"height", 36},
                {"bindings", {{"dynamics", {{"blink", {{"enabled", true}, {"period_ms", 800}}}}}}}};
}

void BM_BlinkLoad200(benchmark::State& state) {
    orva::TagStore tags;
    orva::ActionEngine engine(tags);
    orva::HmiScene scene(&tags, &engine);
    for (int i = 0; i < 200; ++i) scene.add_object(orva::HmiObject::from_dict(blinking(i)), false, false, false);
    orva::HmiView view(&scene);
    view.resize(1280, 720);
    view.show();
    scene.set_runtime_mode(true);
    run_events(200);
    double percent = 0.0;
    for (auto _ : state) {
        const double before = cpu_seconds();
        run_events(2000);
        percent = (cpu_seconds() - before) / 2.0 * 100.0;
    }
    state.counters["cpu_percent"] = percent;
}
BENCHMARK(BM_BlinkLoad200)->Unit(benchmark::kMillisecond)->Iterations(1);

struct Sources {
    orva::test::FakeAlarms alarms;
    orva::test::FakeHistorian history;
    orva::test::FakeAudit audit;
    Sources() {
        const char* priorities[] = {"CRITICAL", "HIGH", "MEDIUM", "LOW"};
        for (int i = 0; i < 100; ++i)
            alarms.alarms.push_back({{"alarm_id", "A" + std::to_string(i)}, {"priority", priorities[i % 4]},
                                     {"group", "General"}, {"active", true}, {"acked", i % 2 == 0},
                                     {"last_change", "2026-01-01T10:" + std::to_string(10 + i % 50) + ":00"},
                                     {"tag", "T" + std::to_string(i)}, {"value", i}, {"message", "Alarma de prueba"}});
        for (int i = 0; i < 400; ++i)
            history.alarm_history.push_back({{"alarm_id", "A" + std::to_string(i % 100)}, {"event_type", "ACTIVE"},
                                             {"ts_iso", "2026-01-01T09:" + std::to_string(10 + i % 50) + ":00"},
                                             {"ts_epoch", 1767258600.0 + i},
                                             {"priority", priorities[i % 4]}, {"tag", "T"}, {"value_text", "1"},
                                             {"message", "Evento"}});
        alarms.change_counter = 1;
        history.change_counter = 1;
        const double now = orva::epoch_now();
        // A process value (slow wave with a little noise) and, for the worst case, a value
        // that jumps across its range at every sample.
        int k = 0;
        for (const char* tag : {"T0", "T1", "T2", "T3"}) {
            for (int i = 0; i < 1000; ++i) {
                const double wave = 50 + 40 * std::sin((i + 100 * k) / 60.0) + (i * 7 % 5);
                history.samples[tag].push_back({{"tag", tag}, {"ts_epoch", now - 1000 + i}, {"ts_iso", ""},
                                                {"value_text", ""}, {"value_real", wave}, {"quality", "GOOD"}});
                history.samples[std::string("Z") + tag].push_back({{"tag", tag}, {"ts_epoch", now - 1000 + i},
                                                                   {"ts_iso", ""}, {"value_text", ""},
                                                                   {"value_real", (i * 37) % 100}, {"quality", "GOOD"}});
            }
            ++k;
        }
        for (int i = 0; i < 200; ++i)
            audit.events.push_back({{"ts_iso", "2026-01-01T10:00:00"}, {"user_name", "ana"}, {"action_type", "WRITE_VALUE"},
                                    {"description", "Escritura de prueba"}, {"success", i % 7 ? 1 : 0}});
    }
    void attach(orva::TagStore& tags) {
        tags.set_alarm_source(&alarms);
        tags.set_historian_reader(&history);
        tags.set_audit_source(&audit);
    }
};

std::unique_ptr<orva::HmiGraphicsObject> viewer(orva::TagStore& tags, const std::string& kind) {
    const bool zigzag = kind == "historical_trend_zigzag";
    const std::string shown = zigzag ? "historical_trend" : kind;
    Json bindings = {{"alarm_viewer", {{"mode", "ALL"}, {"max_rows", 500}, {"history_hours", 87600000}}},
                     {"trend_tags", zigzag ? Json{"ZT0", "ZT1", "ZT2", "ZT3"} : Json{"T0", "T1", "T2", "T3"}},
                     {"audit_viewer", {{"max_rows", 200}}}};
    auto item = std::make_unique<orva::HmiGraphicsObject>(
        orva::HmiObject::from_dict({{"kind", shown}, {"width", 800}, {"height", 600}, {"bindings", bindings}}), &tags,
        nullptr);
    item->set_runtime_mode(true);
    return item;
}

// Each paint follows a change of both sources (their change counters move).
void BM_ViewerPaint(benchmark::State& state, const std::string& kind) {
    orva::TagStore tags;
    Sources sources;
    sources.attach(tags);
    auto item = viewer(tags, kind);
    QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        ++*sources.alarms.change_counter;
        ++*sources.history.change_counter;
        QPainter painter(&image);
        item->paint(&painter, nullptr, nullptr);
    }
}
BENCHMARK_CAPTURE(BM_ViewerPaint, alarm_viewer, std::string("alarm_viewer"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ViewerPaint, historical_trend, std::string("historical_trend"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ViewerPaint, historical_trend_zigzag, std::string("historical_trend_zigzag"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ViewerPaint, audit_viewer, std::string("audit_viewer"))->Unit(benchmark::kMillisecond);

orva::SampleRow stored_sample(const std::string& tag, double epoch, double value) {
    const auto at = std::chrono::system_clock::time_point(
        std::chrono::microseconds(static_cast<std::int64_t>(epoch * 1e6)));
    return orva::SampleRow{tag, epoch, orva::iso_utc(at), orva::py_repr(value), value, "GOOD", "ORVA"};
}

// Not timed: one sample of a shown tag a day before the window, so the storage's change
// counter moves and the next paint asks the database again (callgrind: toggle this off too).
__attribute__((noinline)) void write_outside_window(orva::Stage4Storage& storage, double epoch) {
    storage.insert_samples({stored_sample("T0", epoch, 0.0)});
}

// The trend paint of BM_ViewerPaint on the real database: the same 4 tags x 1000 samples in
// a temporary SQLite file, each paint after a write that moved the storage's counter.
void BM_ViewerPaintStorage(benchmark::State& state, const std::string& kind) {
    QTemporaryDir dir;
    orva::Stage4Storage storage((dir.path() + "/viewers.sqlite3").toStdString());
    const double now = orva::epoch_now();
    std::vector<orva::SampleRow> rows;
    int k = 0;
    for (const char* tag : {"T0", "T1", "T2", "T3"}) {
        for (int i = 0; i < 1000; ++i)
            rows.push_back(stored_sample(tag, now - 1000 + i, 50 + 40 * std::sin((i + 100 * k) / 60.0) + (i * 7 % 5)));
        ++k;
    }
    storage.insert_samples(rows);
    orva::TagStore tags;
    tags.set_historian_reader(&storage);
    auto item = viewer(tags, kind);
    QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
    double outside = now - 86400.0;
    for (auto _ : state) {
        state.PauseTiming();
        write_outside_window(storage, outside);
        outside -= 1.0;
        state.ResumeTiming();
        QPainter painter(&image);
        item->paint(&painter, nullptr, nullptr);
    }
}
BENCHMARK_CAPTURE(BM_ViewerPaintStorage, historical_trend, std::string("historical_trend"))
    ->Unit(benchmark::kMillisecond);

// The viewer timer's repaint while the sources report no change (the trend's window still
// holds every sample it showed).
void BM_ViewerRepaintUnchanged(benchmark::State& state, const std::string& kind) {
    orva::TagStore tags;
    Sources sources;
    sources.attach(tags);
    auto item = viewer(tags, kind);
    QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
    for (int i = 0; i < 2; ++i) {  // the first paint asks, the second makes the cached layers
        QPainter painter(&image);
        item->paint(&painter, nullptr, nullptr);
    }
    const std::size_t asked = sources.history.history_queries.size() + sources.history.sample_queries.size();
    for (auto _ : state) {
        QPainter painter(&image);
        item->paint(&painter, nullptr, nullptr);
    }
    state.counters["source_queries"] = static_cast<double>(
        sources.history.history_queries.size() + sources.history.sample_queries.size() - asked);
}
BENCHMARK_CAPTURE(BM_ViewerRepaintUnchanged, alarm_viewer, std::string("alarm_viewer"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ViewerRepaintUnchanged, historical_trend, std::string("historical_trend"))
    ->Unit(benchmark::kMillisecond);

void BM_ViewerQueriesUnderBlink(benchmark::State& state) {
    orva::TagStore tags;
    Sources sources;
    sources.attach(tags);
    orva::ActionEngine engine(tags);
    orva::HmiScene scene(&tags, &engine);
    scene.add_object(orva::HmiObject::from_dict({{"kind", "alarm_viewer"}, {"object_id", "AV"}, {"width", 600},
                                                 {"height", 300}, {"bindings", {{"alarm_viewer", {{"mode", "ALL"}}}}}}),
                     false, false, false);
    Json blink = blinking(0);
    blink["x"] = 100;
    blink["y"] = 100;
    scene.add_object(orva::HmiObject::from_dict(blink), false, false, false);
    orva::HmiView view(&scene);
    view.resize(800, 400);
    view.show();
    scene.set_runtime_mode(true);
    run_events(200);
    double rate = 0.0;
    for (auto _ : state) {
        const std::size_t before = sources.history.history_queries.size();
        run_events(2000);
        rate = static_cast<double>(sources.history.history_queries.size() - before) / 2.0;
    }
    state.counters["queries_per_s"] = rate;
}
BENCHMARK(BM_ViewerQueriesUnderBlink)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return orva::bench::run_benchmarks<QApplication>(argc, argv, {}, [] { orva::install_font_substitutions(); });
}
