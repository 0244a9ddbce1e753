// E2EPackageRoad: a package opened on a supervised station reaches the plant.
// - "--package B" beside the supervised runtime ends 0; the live runtime ends with 75 and the
//   supervisor starts it again with "--deployment"; runtime and service both run B; never
//   more than one supervised runtime (no self-relaunch beside the supervisor's restart).
// - "--rollback-project" likewise back to A.
// After each: the station invariants (one of each, fresh values, no false OK).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/base/version.h"
#include "runtime/store/installed_program_store.h"
#include "tests/e2e/capabilities.h"
#include "tests/e2e/station.h"

namespace orva::e2e {
namespace {

// Counts the supervised runtimes every 20 ms while it lives; the most seen at once.
class RuntimeCount {
public:
    explicit RuntimeCount(const Station& station)
        : thread_([this, &station] {
              while (!stop_) {
                  const int n = static_cast<int>(station.supervised_runtimes().size());
                  if (n > most_) most_ = n;
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~RuntimeCount() {
        stop_ = true;
        thread_.join();
    }
    int most() const { return most_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> most_{0};
    std::thread thread_;
};

std::string cmdline(int pid) {
    std::string text = Station::read_file("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : text)
        if (c == '\0') c = ' ';
    return text;
}

// The runtime program run beside the station with `args`: the live runtime hands over, and
// runtime and service both end up on package `to`.
void expect_takeover(Station& s, const std::vector<std::string>& args, const std::string& to) {
    const int before = s.runtime_pid();
    ASSERT_GT(before, 0);
    const std::size_t ends = s.count_logged("supervisor", "Runtime finalizó code=75");
    RuntimeCount count(s);
    EXPECT_EQ(s.run_runtime(args), std::optional<int>(0)) << s.log("runtime");
    EXPECT_TRUE(wait_until([&] { return s.count_logged("supervisor", "Runtime finalizó code=75") > ends; }, 20s))
        << s.log("supervisor");
    EXPECT_TRUE(wait_until(
        [&] {
            const int now = s.runtime_pid();
            return now > 0 && now != before && s.package_of(s.runtime_heartbeat()) == to;
        },
        30s))
        << s.runtime_heartbeat().dump();
    EXPECT_TRUE(wait_until([&] { return s.package_of(s.service_heartbeat()) == to; }, 30s))
        << s.service_heartbeat().dump();
    EXPECT_EQ(s.check_invariants(), "");
    EXPECT_EQ(count.most(), 1);
    const int after = s.runtime_pid();
    EXPECT_NE(cmdline(after).find("--deployment " + s.record_path()), std::string::npos) << cmdline(after);
}

TEST(E2EPackageRoad, PackageOpenedBesideTheSupervisedRuntimeReachesBothPrograms) {
    if (!RUNTIME_RESTART_AFTER_UPDATE) GTEST_SKIP() << NO_RESTART_AFTER_UPDATE;
    Station s;
    ASSERT_EQ(s.check_invariants(40s), "");
    ASSERT_EQ(s.package_of(s.runtime_heartbeat()), "A");
    expect_takeover(s, {"--package", s.package_b()}, "B");
}

TEST(E2EPackageRoad, RollbackBesideTheSupervisedRuntimeReachesBothPrograms) {
    if (!RUNTIME_RESTART_AFTER_UPDATE) GTEST_SKIP() << NO_RESTART_AFTER_UPDATE;
    StationOptions options;
    options.start = false;
    Station s(options);
    install_runtime_package(s.package_b(), product_version_part(), "UPDATE");  // A goes to the history
    s.start_supervisor();
    ASSERT_EQ(s.check_invariants(40s), "");
    ASSERT_EQ(s.package_of(s.runtime_heartbeat()), "B");
    expect_takeover(s, {"--rollback-project"}, "A");
}

}  // namespace
}  // namespace orva::e2e
