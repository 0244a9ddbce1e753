// The station soak run (`make soak`, not in CI): one station, random rows of the kill matrix
// for a set time, the station invariants after each row.
//
//   e2e_soak [--minutes M (30)] [--seed N (time)] [--output FILE (e2e_soak.json)]
//
// The result file is rewritten after every row:
//   {"seed", "started_at", "minutes", "rows": [{"row", "ok", "error", "invariants",
//    "seconds"}...], "passed", "failed", "finished"}
// Exit code 0 when every row and every invariant check held, 1 otherwise, 2 on a usage error.
#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <random>
#include <string>

#include "core/base/clock.h"
#include "core/base/json.h"
#include "runtime/model/deployment.h"
#include "tests/e2e/isolation.h"
#include "tests/e2e/kill_rows.h"
#include "tests/e2e/station.h"
#include "tests/support/test_env.h"

// Rows are drawn with replacement by a generator seeded once, so the same seed gives the same
// sequence of rows; how many of them run depends on the time each takes. A failed row does not
// stop the run, an exception does.
int main(int argc, char** argv) {
    orva::e2e::enter_private_namespaces();
    orva::test::prepare_test_environment();
    double minutes = 30;
    // The clock only supplies a default; the seed goes into the result file, so a run can be
    // repeated with --seed.
    unsigned seed = static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count());
    std::string output = "e2e_soak.json";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Each option takes a value, so a last argument standing alone is refused before its name
        // is looked at. The comma expression prints first and then returns 2.
        if (i + 1 >= argc) return std::fprintf(stderr, "e2e_soak: %s needs a value\n", arg.c_str()), 2;
        if (arg == "--minutes") minutes = std::atof(argv[++i]);
        else if (arg == "--seed") seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        else if (arg == "--output") output = argv[++i];
        else return std::fprintf(stderr, "e2e_soak: unknown option %s\n", arg.c_str()), 2;
    }
    output = std::filesystem::absolute(output).string();
    QCoreApplication app(argc, argv);

    // "finished" stays false until the loop has ended normally, so a file left by a killed or
    // aborted run can be told from a complete one.
    orva::Json result{{"seed", seed}, {"started_at", orva::utc_now_iso()}, {"minutes", minutes},
                      {"rows", orva::Json::array()}, {"passed", 0}, {"failed", 0}, {"finished", false}};
    const auto save = [&] { orva::atomic_json_write(output, result); };
    int failed = 0;
    try {
        orva::e2e::Station station;
        std::string start = station.check_invariants(std::chrono::seconds(40));
        if (!start.empty()) {
            result["start_error"] = start;
            save();
            std::fprintf(stderr, "e2e_soak: the station did not come up: %s\n", start.c_str());
            return 1;
        }
        const auto& rows = orva::e2e::kill_rows();
        std::mt19937 pick(seed);
        // Both bounds are inclusive, hence the - 1. The matrix must hold at least one row, because
        // 0 - 1 would wrap around in size_t.
        std::uniform_int_distribution<std::size_t> which(0, rows.size() - 1);
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(static_cast<long long>(minutes * 60000));
        // The time is tested only between rows: a row begun just before the end still runs in
        // full, with its invariant check.
        while (std::chrono::steady_clock::now() < until) {
            const orva::e2e::KillRow& row = rows[which(pick)];
            const auto began = std::chrono::steady_clock::now();
            const std::string error = row.run(station);
            // Checked even when the row reported an error, so the result shows whether the station
            // recovered anyway.
            const std::string invariants = station.check_invariants();
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            const bool ok = error.empty() && invariants.empty();
            result["rows"].push_back({{"row", row.name}, {"ok", ok}, {"error", error}, {"invariants", invariants},
                                      {"seconds", seconds}});
            result[ok ? "passed" : "failed"] = result[ok ? "passed" : "failed"].get<int>() + 1;
            if (!ok) ++failed;
            if (ok) std::printf("ok   %s (%.1f s)\n", row.name, seconds);
            else std::printf("FAIL %s (%.1f s): %s %s\n", row.name, seconds, error.c_str(), invariants.c_str());
            std::fflush(stdout);
            save();
        }
    } catch (const std::exception& e) {
        // Unwinding has already run the station's destructor here. The rows recorded so far stay
        // in the file next to the error.
        result["error"] = e.what();
        save();
        std::fprintf(stderr, "e2e_soak: %s\n", e.what());
        return 1;
    }
    result["finished"] = true;
    save();
    std::printf("%d passed, %d failed\n", result["passed"].get<int>(), failed);
    return failed == 0 ? 0 : 1;
}
