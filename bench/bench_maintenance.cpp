// Maintenance costs.
// AdminGateVerify/<iterations>: one password verification (PBKDF2-HMAC-SHA256 with the
//   record's count; 240000 is what records get), the time a guess costs.
// PendingStage/<MiB>: staging a package of that size as the pending shell-open request
//   (one read, inspection, digest, copy and sync, digest and inspection of the copy, two
//   swaps); counter ratio_to_inspect = staging time over one inspection of the package.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>

#include "runtime/maintenance/admin_gate.h"
#include "runtime/maintenance/pending_request.h"
#include "stage7/runtime_package.h"
#include "tests/stage7/package_helpers.h"

namespace {

void AdminGateVerify(benchmark::State& state) {
    QTemporaryDir dir;
    orva::RuntimeAdminGate gate(dir.filePath("admin_auth.json").toStdString(), int(state.range(0)));
    gate.configure_password("clave-de-prueba");
    const auto now = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto r = gate.verify("clave-de-prueba", now);
        if (!r.allowed) state.SkipWithError(r.reason.c_str());
    }
}
BENCHMARK(AdminGateVerify)->Arg(240000)->Unit(benchmark::kMillisecond)->Iterations(5);

void PendingStage(benchmark::State& state) {
    QTemporaryDir dir;
    setenv("PROGRAMDATA", dir.path().toStdString().c_str(), 1);
    const std::string package = orva::build_runtime_package(orva::test::large_document(int(state.range(0))),
                                                            dir.filePath("big.orvarun").toStdString())
                                    .path;
    const auto t0 = std::chrono::steady_clock::now();
    orva::inspect_runtime_package(package);
    const double inspect_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    orva::PendingProjectRequest pending;
    double stage_s = 0;
    int runs = 0;
    for (auto _ : state) {
        const auto a = std::chrono::steady_clock::now();
        pending.stage(package);
        stage_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
        ++runs;
    }
    state.counters["ratio_to_inspect"] = runs ? (stage_s / runs) / inspect_s : 0.0;
}
BENCHMARK(PendingStage)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
