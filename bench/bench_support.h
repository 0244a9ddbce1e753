// Shared pieces of the benchmark programs: a console reporter that keeps the times and
// counters of every finished run for the summary lines printed after the table, and the
// main that runs the benchmarks under a Qt application and prints that summary.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orva::bench {

class TimesReporter : public benchmark::ConsoleReporter {
public:
    struct Times {
        std::string name;           // benchmark name with its arguments ("BM_X/1000")
        std::string function_name;  // "BM_X"
        double real_ms = 0.0;
        double cpu_ms = 0.0;
        std::map<std::string, double> counters;
    };

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const double to_ms = 1e3 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            Times times;
            times.name = run.benchmark_name();
            times.function_name = run.run_name.function_name;
            times.real_ms = run.GetAdjustedRealTime() * to_ms;
            times.cpu_ms = run.GetAdjustedCPUTime() * to_ms;
            for (const auto& [key, counter] : run.counters) times.counters[key] = counter.value;
            runs_.push_back(std::move(times));
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The last run of that exact name (repetitions overwrite), or none.
    const Times* find(const std::string& name) const {
        for (auto it = runs_.rbegin(); it != runs_.rend(); ++it)
            if (it->name == name) return &*it;
        return nullptr;
    }
    std::optional<double> real_ms(const std::string& name) const {
        const Times* t = find(name);
        return t ? std::optional<double>(t->real_ms) : std::nullopt;
    }
    std::optional<double> cpu_ms(const std::string& name) const {
        const Times* t = find(name);
        return t ? std::optional<double>(t->cpu_ms) : std::nullopt;
    }
    std::optional<double> real_ns(const std::string& name) const {
        const Times* t = find(name);
        return t ? std::optional<double>(t->real_ms * 1e6) : std::nullopt;
    }
    // The real time of the first run whose name begins with `prefix`, 0 when none ran.
    double real_ms_of_prefix(const std::string& prefix) const {
        for (const Times& t : runs_)
            if (t.name.rfind(prefix, 0) == 0) return t.real_ms;
        return 0.0;
    }
    // A counter of the first run of a benchmark function (any arguments), or none.
    std::optional<double> first_counter(const std::string& function_name, const std::string& counter) const {
        for (const Times& t : runs_) {
            if (t.function_name != function_name) continue;
            const auto it = t.counters.find(counter);
            if (it != t.counters.end()) return it->second;
        }
        return std::nullopt;
    }

private:
    std::vector<Times> runs_;
};

// A summary row: a benchmark's name and its budget in milliseconds.
struct BudgetRow {
    const char* name;
    double budget_ms;
};

// Prints each row that ran: its real time against its budget.
inline void print_budgets(const TimesReporter& reporter, const std::vector<BudgetRow>& rows) {
    for (const BudgetRow& row : rows)
        if (const auto ms = reporter.real_ms(row.name))
            std::printf("%-40s %10.3f ms  (budget %.0f ms: %s)\n", row.name, *ms, row.budget_ms,
                        *ms <= row.budget_ms ? "within" : "OVER");
}

// Runs the benchmarks named on the command line under an `App` (QCoreApplication,
// QGuiApplication, ...), after `setup` once the application exists, then `summary` with
// what the reporter kept.
template <typename App>
int run_benchmarks(int argc, char** argv, const std::function<void(const TimesReporter&)>& summary,
                   const std::function<void()>& setup = {}) {
    App app(argc, argv);
    if (setup) setup();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (summary) summary(reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace orva::bench
