// Dynamics normalisation: one stored object record per iteration (the dynamics record of
// an object with fill, blink, visibility and four image states set, as the studio stores
// it), against the budget of 8 us.
#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <iostream>

#include "bench/bench_support.h"
#include "core/base/json.h"
#include "stage5/model/dynamics_model.h"

namespace {

using orva::Json;

Json stored_record() {
    Json record = orva::default_dynamics();
    record["fill"]["enabled"] = true;
    record["fill"]["tag"] = " Linea.Motor1 ";
    record["fill"]["source_max"] = 1500;
    record["blink"]["enabled"] = "1";
    record["blink"]["period_ms"] = 650.0;
    record["visibility"]["enabled"] = true;
    record["visibility"]["operator"] = ">=";
    record["visibility"]["value"] = 2;
    record["image_multistate"]["enabled"] = true;
    record["image_multistate"]["tag"] = "Linea.Estado";
    return record;
}

void BM_NormalizeDynamics(benchmark::State& state) {
    const Json record = stored_record();
    for (auto _ : state) {
        Json out = orva::normalize_dynamics(record);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_NormalizeDynamics)->Name("NormalizeDynamics")->Unit(benchmark::kMicrosecond);

void print_summary(const orva::bench::TimesReporter& r) {
    if (const auto cpu = r.cpu_ms("NormalizeDynamics"))
        std::cout << "NormalizeDynamics: " << *cpu * 1000.0 << " us per record (budget 8 us)\n";
}

}  // namespace

int main(int argc, char** argv) { return orva::bench::run_benchmarks<QCoreApplication>(argc, argv, print_summary); }
