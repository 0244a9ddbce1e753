// Communication pipeline figures:
//  - BM_Pipeline: devices x tags at a poll period with an instant driver -> workers ->
//    inbox -> drain -> apply_driver_update; tag updates applied per second on the main
//    thread, next to what that costs the main thread per wall second: the time in the
//    drain (the table's listeners included, drain_pct) and the main thread's whole CPU time
//    (drain, the table's snapshot publication and event dispatch, main_thread_cpu_pct),
//    measured while the main thread sits in its event loop (no polling loop of the
//    benchmark's own). 20 x 550 tags at 100 ms offer 110,000 updates/s: the target is
//    100,000 updates/s applied at no more than 30 % of the main thread in the drain
//    (meets_target). 20 x 500 at the shortest period (50 ms) offer 200,000/s, more than
//    one main thread applies: it shows the ceiling and the bounded inbox (peak_inbox,
//    coalesced values). The direct apply of the same rows is the baseline;
//  - BM_WriteLatency: operator write on an idle device, set -> write result applied,
//    median and p99;
//  - BM_ApplyAndPublish: the main thread's share of one worker flush on its own, without
//    threads: one device's 500 updates applied to a 10,000-tag table and the snapshot the
//    workers read published; per-update cost of the apply and of the publication.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "comm/communication_manager.h"
#include "comm/driver_registry.h"
#include "core/tag_store.h"

namespace orva {
namespace {

using Clock = std::chrono::steady_clock;

// Answers every read at once with a changing value.
class InstantDriver : public BaseDriver {
public:
    static constexpr const char* DRIVER_ID = "BENCH";
    static constexpr const char* LABEL = "Bench";
    static constexpr bool SUPPORTS_BROWSE = false;
    static constexpr bool SUPPORTS_WRITE = true;
    static DependencyStatus dependency_status() { return {true, ""}; }
    using BaseDriver::BaseDriver;
    bool connect() override { return connected_ = true; }
    void disconnect() override { connected_ = false; }
    bool is_connected() override { return connected_; }

protected:
    DriverValue do_read(const std::string&, const std::string&, const Json&) override {
        return DriverValue(Json(++counter_), "GOOD");
    }
    DriverValue do_write(const std::string&, const Json& value, const std::string&, const Json&) override {
        return DriverValue(value, "GOOD");
    }

private:
    bool connected_ = false;
    std::int64_t counter_ = 0;
};

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void pump_for(std::chrono::milliseconds d) {
    const auto end = Clock::now() + d;
    while (Clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void build(TagStore& tags, std::vector<DeviceConfig>& devices, int n_devices, int n_tags, int poll_ms) {
    for (int d = 0; d < n_devices; ++d) {
        DeviceConfig dev;
        dev.device_id = "D" + std::to_string(d);
        dev.name = "Bench " + std::to_string(d);
        dev.driver = "BENCH";
        dev.poll_ms = poll_ms;
        devices.push_back(dev);
        for (int t = 0; t < n_tags; ++t) {
            tags.add("D" + std::to_string(d) + "_T" + std::to_string(t), "A" + std::to_string(t), "DINT",
                     "BENCH", 0, "", "D" + std::to_string(d), poll_ms);
        }
    }
}

void BM_Pipeline(benchmark::State& state) {
    const int n_devices = static_cast<int>(state.range(0));
    const int n_tags = static_cast<int>(state.range(1));
    const int poll_ms = static_cast<int>(state.range(2));
    DriverRegistry registry;
    registry.register_driver(driver_class<InstantDriver>());
    for (auto _ : state) {
        TagStore tags;
        std::vector<DeviceConfig> devices;
        build(tags, devices, n_devices, n_tags, poll_ms);
        std::int64_t applied = 0;
        QObject context;
        QObject::connect(&tags, &TagStore::changed, &context, [&](const QString&, const Json&) { ++applied; });

        // Baseline: the same number of updates applied directly on this thread.
        const auto names = tags.ordered_names();
        const auto b0 = Clock::now();
        for (int round = 0; round < 4; ++round) {
            for (const auto& n : names) tags.apply_driver_update(n, round, "GOOD", "", "", false);
        }
        const double direct_s = std::chrono::duration<double>(Clock::now() - b0).count();
        const double direct_rate = static_cast<double>(applied) / direct_s;
        applied = 0;

        CommunicationManager manager(&tags, [&] { return devices; });
        manager.set_driver_registry(&registry);
        manager.start();
        pump_for(std::chrono::milliseconds(1000));  // connect and settle
        applied = 0;
        // The inbox depth is sampled from a thread of its own, so the main thread only runs
        // its event loop (the drain calls the workers post, the snapshot publication).
        std::atomic<std::size_t> peak_inbox{0};
        std::atomic<bool> sampling{true};
        std::thread sampler([&] {
            while (sampling.load()) {
                const std::size_t depth = manager.inbox_depth();
                if (depth > peak_inbox.load()) peak_inbox.store(depth);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const auto drain0 = manager.drain_busy();
        const double cpu0 = thread_cpu_seconds();
        const auto t0 = Clock::now();
        {
            QEventLoop loop;
            QTimer::singleShot(3000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = thread_cpu_seconds() - cpu0;
        sampling.store(false);
        sampler.join();
        const double rate = static_cast<double>(applied) / wall;
        const double drain_s = std::chrono::duration<double>(manager.drain_busy() - drain0).count();
        const auto coalesced = manager.coalesced_values();
        manager.stop();

        const double target = n_devices * n_tags * (1000.0 / poll_ms);
        state.counters["updates_per_s"] = rate;
        state.counters["configured_per_s"] = target;
        state.counters["achieved_ratio"] = rate / target;
        state.counters["drain_pct"] = 100.0 * drain_s / wall;
        state.counters["main_thread_cpu_pct"] = 100.0 * cpu / wall;
        state.counters["meets_target"] = rate >= 100000.0 && 100.0 * drain_s / wall <= 30.0 ? 1 : 0;
        state.counters["coalesced"] = static_cast<double>(coalesced);
        state.counters["peak_inbox"] = static_cast<double>(peak_inbox.load());
        state.counters["direct_updates_per_s"] = direct_rate;
        state.counters["pipeline_vs_direct_cost"] = (cpu / static_cast<double>(std::max<std::int64_t>(1, applied))) /
                                                    (direct_s / (4.0 * static_cast<double>(names.size())));
    }
}
BENCHMARK(BM_Pipeline)->Args({20, 550, 100})->Args({20, 500, 50})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteLatency(benchmark::State& state) {
    DriverRegistry registry;
    registry.register_driver(driver_class<InstantDriver>());
    for (auto _ : state) {
        TagStore tags;
        std::vector<DeviceConfig> devices;
        build(tags, devices, 1, 1, 60000);  // idle: no poll during the run
        CommunicationManager manager(&tags, [&] { return devices; });
        manager.set_driver_registry(&registry);
        manager.start();
        pump_for(std::chrono::milliseconds(300));
        const std::string name = "D0_T0";
        std::vector<double> ms;
        for (int i = 1; i <= 500; ++i) {
            const auto t0 = Clock::now();
            tags.set(name, i);
            while (tags.meta(name).value("write_status", "") != "OK" || tags.get(name) != i) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            }
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        manager.stop();
        std::sort(ms.begin(), ms.end());
        state.counters["median_ms"] = ms[ms.size() / 2];
        state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
        state.counters["max_ms"] = ms.back();
    }
}
BENCHMARK(BM_WriteLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ApplyAndPublish(benchmark::State& state) {
    TagStore tags;
    std::vector<DeviceConfig> devices;
    build(tags, devices, 20, 500, 50);
    tags.publish_snapshot();
    const auto names = tags.ordered_names();
    std::int64_t round = 0;
    std::size_t device = 0;
    double apply_s = 0, publish_s = 0;
    std::int64_t updates = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (std::size_t i = device * 500; i < device * 500 + 500; ++i)
            tags.apply_driver_update(names[i], ++round, "GOOD", "2026-01-01 00:00:00.000", "", false);
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(tags.publish_snapshot());
        const auto t2 = Clock::now();
        apply_s += std::chrono::duration<double>(t1 - t0).count();
        publish_s += std::chrono::duration<double>(t2 - t1).count();
        updates += 500;
        device = (device + 1) % 20;
    }
    state.counters["apply_us_per_update"] = 1e6 * apply_s / static_cast<double>(updates);
    state.counters["publish_us_per_update"] = 1e6 * publish_s / static_cast<double>(updates);
}
BENCHMARK(BM_ApplyAndPublish)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orva

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
