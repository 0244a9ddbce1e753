// Dialog benchmarks (offscreen): a full redraw of the active alarm panel with 1,000 alarms
// on one `changed`, and "Invertir" over 5,000 tag names with the counter refreshed once.
#include <QApplication>
#include <QObject>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/engine_refs.h"
#include "designer/dialogs/tag_selector.h"
#include "stage4/ui/active_alarm_panel.h"

namespace {

class StaticAlarms : public QObject, public orva::AlarmSource {
    Q_OBJECT
public:
    std::vector<orva::Json> snapshot() override { return rows; }
    int active_count() override { return static_cast<int>(rows.size()); }
    bool ack(const std::string&, const std::string&) override { return true; }
    bool ack_all(const std::string&) override { return true; }
    std::vector<orva::Json> rows;
Q_SIGNALS:
    void changed();
};

void BM_AlarmPanelRebuild(benchmark::State& state) {
    const char* priorities[] = {"CRITICAL", "HIGH", "MEDIUM", "LOW"};
    StaticAlarms alarms;
    for (int i = 0; i < state.range(0); ++i)
        alarms.rows.push_back({{"alarm_id", "ALM_" + std::to_string(i)}, {"priority", priorities[i % 4]},
                               {"state", "ACTIVE_UNACK"}, {"state_color", "#ff4040"}, {"acked", i % 2 == 0},
                               {"tag", "TAG_" + std::to_string(i)}, {"value", i * 0.5},
                               {"message", "Alarma " + std::to_string(i)},
                               {"last_active", "2026-01-01T10:00:00+00:00"}});
    orva::ActiveAlarmPanel panel(&alarms);
    for (auto _ : state) Q_EMIT alarms.changed();
    state.counters["rows"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_AlarmPanelRebuild)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_TagSelectorBulk(benchmark::State& state) {
    QStringList names;
    for (int i = 0; i < state.range(0); ++i) names.append(QStringLiteral("TAG_%1").arg(i, 5, 10, QChar('0')));
    orva::TagSelectionDialog dialog(names);
    const int before = dialog.counter_refreshes();
    for (auto _ : state) dialog.invert();
    state.counters["counter_refreshes_per_invert"] =
        static_cast<double>(dialog.counter_refreshes() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TagSelectorBulk)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "bench_dialogs.moc"
