// Audit and security costs, the database in a temporary folder:
//  - BM_AuditRecordAction: record_action of the audit trail engine (LOCAL, CYCLIC) on a
//    trail of 50,000 stored events, its totals kept running; target >= 200 records/s;
//  - BM_AuditRecordActionRecount: the same record with the count and size estimate taken
//    from the database before and after every append (the recounting way), for the ratio;
//  - BM_AuditChainAppend: the chain append alone; BM_AuditTotalsCheck: status() with its
//    running totals (three key look-ups);
//  - BM_HashPassword: one PBKDF2-HMAC-SHA256 hash at 310,000 iterations (a login's pause
//    on the main thread); target <= 250 ms per call.
// The ratio recount / running totals is printed after the run.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <iostream>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "core/engine_refs.h"
#include "stage4/audit_trail_engine.h"
#include "stage4/stage4_storage.h"
#include "stage5/model/security_model.h"

namespace {

constexpr int STORED_EVENTS = 50000;

struct Trail {
    QTemporaryDir dir;
    std::unique_ptr<orva::Stage4Storage> storage;
    std::unique_ptr<orva::AuditTrailEngine> engine;

    Trail() {
        storage = std::make_unique<orva::Stage4Storage>(dir.filePath("bench.sqlite3").toStdString());
        {
            orva::SqliteDb::Transaction tx(storage->db());
            for (int i = 0; i < STORED_EVENTS; ++i)
                storage->record_audit_event(orva::Json{{"action_type", "WRITE_VALUE"},
                                                       {"user_name", "op1"},
                                                       {"description", "Escritura de consigna " + std::to_string(i)},
                                                       {"tag", "Linea.Consigna"},
                                                       {"old_value", i},
                                                       {"new_value", i + 1}});
            tx.commit();
        }
        engine = std::make_unique<orva::AuditTrailEngine>(
            storage.get(), orva::Json{{"enabled", true}, {"log_all_actions", true}, {"strategy", "CYCLIC"},
                                      {"storage_mode", "LOCAL"}, {"max_events", 10000000}, {"max_size_mb", 4096}});
    }
};

orva::AuditAction write_action(int i) {
    orva::AuditAction a;
    a.action_type = "WRITE_VALUE";
    a.user_name = "op1";
    a.tag = "Linea.Consigna";
    a.old_value = i;
    a.new_value = i + 1;
    return a;
}

void BM_AuditRecordAction(benchmark::State& state) {
    Trail trail;
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(trail.engine->record_action(write_action(i++)));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AuditRecordAction)->Unit(benchmark::kMillisecond);

void BM_AuditRecordActionRecount(benchmark::State& state) {
    Trail trail;
    int i = 0;
    for (auto _ : state) {
        // Limit maintenance and the warning check, each with a fresh count and size.
        benchmark::DoNotOptimize(trail.storage->audit_count());
        benchmark::DoNotOptimize(trail.storage->audit_size_bytes());
        trail.storage->record_audit_event(orva::Json{{"action_type", "WRITE_VALUE"}, {"user_name", "op1"},
                                                     {"old_value", i}, {"new_value", i + 1}});
        benchmark::DoNotOptimize(trail.storage->audit_count());
        benchmark::DoNotOptimize(trail.storage->audit_size_bytes());
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AuditRecordActionRecount)->Unit(benchmark::kMillisecond);

void BM_AuditChainAppend(benchmark::State& state) {
    Trail trail;
    int i = 0;
    for (auto _ : state) {
        trail.storage->record_audit_event(orva::Json{{"action_type", "WRITE_VALUE"}, {"user_name", "op1"},
                                                     {"old_value", i}, {"new_value", i + 1}});
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AuditChainAppend)->Unit(benchmark::kMillisecond);

void BM_AuditTotalsCheck(benchmark::State& state) {
    Trail trail;
    for (auto _ : state) benchmark::DoNotOptimize(trail.engine->status());
}
BENCHMARK(BM_AuditTotalsCheck)->Unit(benchmark::kMillisecond);

void BM_HashPassword(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(orva::hash_password("Clave-de-prueba-1", nullptr, 310000));
}
BENCHMARK(BM_HashPassword)->Unit(benchmark::kMillisecond)->Iterations(5);

// Record rates with running totals against recounting.
void print_summary(const orva::bench::TimesReporter& r) {
    const auto cached = r.real_ms("BM_AuditRecordAction");
    const auto recount = r.real_ms("BM_AuditRecordActionRecount");
    if (!cached || !recount || *cached <= 0.0) return;
    std::cout << "audit record with " << STORED_EVENTS << " stored events: " << (1000.0 / *cached)
              << " records/s with running totals, " << (1000.0 / *recount) << " records/s recounting; ratio "
              << (*recount / *cached) << "x\n";
}

}  // namespace

int main(int argc, char** argv) { return orva::bench::run_benchmarks<QCoreApplication>(argc, argv, print_summary); }
