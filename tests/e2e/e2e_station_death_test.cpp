// E2EStationDeath: a test process that holds a station and is killed (kill -9, as a CI
// time-out or a Ctrl+C on ctest ends it) takes the whole station with it: its supervisor,
// service and runtime are gone soon after, none of them adopted by init and left running.
// The holder is this test binary running the disabled case DISABLED_HoldsAStation in its own
// namespaces; the station's processes are found from /proc by program and data root.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/process/child_process.h"
#include "tests/e2e/station.h"
#include "tests/support/temp_dir.h"

namespace orva::e2e {
namespace {

constexpr const char* HOLDER_MARK = "ORVA_E2E_HOLDER_MARK";

std::vector<int> station_left(const std::string& programdata) {
    std::vector<int> left;
    for (const char* program : {Station::SUPERVISOR, Station::SERVICE, Station::RUNTIME})
        for (int pid : station_processes(program, programdata)) left.push_back(pid);
    return left;
}

// Holder side: a running station; its data root goes to the mark file once the supervisor's
// children run, then the process waits to be killed.
TEST(E2EStationDeath, DISABLED_HoldsAStation) {
    const char* mark = std::getenv(HOLDER_MARK);
    if (!mark) GTEST_SKIP();
    Station s;
    ASSERT_TRUE(wait_until([&] { return s.runtime_pid() > 0 && s.service_pid() > 0; }, 120s));
    {
        std::ofstream out(std::string(mark) + ".tmp");
        out << s.programdata();
    }
    std::rename((std::string(mark) + ".tmp").c_str(), mark);
    std::this_thread::sleep_for(600s);  // the test kills it long before
}

TEST(E2EStationDeath, KilledTestProcessLeavesNoStationProcess) {
    test::TempDir dir;
    const std::string mark = dir.file("station.txt");
    platform::ChildOptions o;
    o.program = "/proc/self/exe";
    o.arguments = {"--gtest_filter=E2EStationDeath.DISABLED_HoldsAStation", "--gtest_also_run_disabled_tests"};
    // Its station's data root in this test's folder: a killed holder removes nothing.
    o.environment = {{HOLDER_MARK, mark}, {"TMPDIR", dir.path()}};
    platform::ChildProcess holder(o);
    ASSERT_TRUE(wait_until([&] { return !Station::read_file(mark).empty() || holder.poll(); }, 180s));
    ASSERT_FALSE(holder.poll()) << "the holder ended before its station ran";
    const std::string programdata = Station::read_file(mark);
    ASSERT_FALSE(station_processes(Station::SUPERVISOR, programdata).empty());
    ASSERT_FALSE(station_processes(Station::RUNTIME, programdata).empty());
    ASSERT_FALSE(station_processes(Station::SERVICE, programdata).empty());

    ::kill(holder.pid(), SIGKILL);
    holder.wait_for(10s);
    std::vector<int> left;
    EXPECT_TRUE(wait_until([&] { return (left = station_left(programdata)).empty(); }, 30s))
        << left.size() << " station processes outlived the test process";
    for (int pid : station_left(programdata)) ::kill(pid, SIGKILL);  // none should be left
}

}  // namespace
}  // namespace orva::e2e
