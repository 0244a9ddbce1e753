// E2EKillMatrix: one station through every row of the kill matrix (kill -9 of the runtime,
// the service, both and the supervisor; SIGSTOP of the runtime and of the service; SIGTERM
// to the supervisor), the station invariants after each row: one runtime and one service,
// connected, device rows GOOD, the counter advancing, "OK" only on a value the plant held.
// Before and after, a link client (tools/ipc_probe) sees the service's own rows GOOD.
#include <gtest/gtest.h>

#include <sstream>

#include "runtime/link/link_protocol.h"
#include "tests/e2e/kill_rows.h"
#include "tests/e2e/station.h"

namespace orva::e2e {
namespace {

// What the service shows a link client: hello_ok, then a snapshot whose device rows are GOOD.
std::string service_view(Station& s) {
    std::string last;
    const bool ok = wait_until(
        [&] {
            const auto [code, output] = s.run_tool(
                ORVA_IPC_PROBE, {"--port", std::to_string(s.service_port()), "--count", "2", "--seconds", "5"}, 10s);
            last = output;
            if (code != 0) return false;
            std::istringstream lines(output);
            std::string hello, snapshot;
            if (!std::getline(lines, hello) || !std::getline(lines, snapshot)) return false;
            const Json view = link::decode_line(snapshot);
            if (view.value("type", "") != "snapshot") return false;
            const Json tags = view["payload"].value("tags", Json::object());
            for (const char* tag : {COUNTER_TAG, LEVEL_TAG})
                if (!tags.contains(tag) || tags[tag].value("quality", Json("")) != Json("GOOD")) return false;
            return tags[LEVEL_TAG].value("value", Json(0)) == Json(LEVEL_VALUE);
        },
        20s);
    return ok ? std::string() : "service view: " + last;
}

TEST(E2EKillMatrix, EveryRowEndsWithOneOfEachOnFreshValues) {
    Station s;
    ASSERT_EQ(s.check_invariants(40s), "") << s.log("supervisor") << s.log("runtime");
    EXPECT_EQ(service_view(s), "");
    for (const KillRow& row : kill_rows()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.run(s), "") << row.proves << "\n" << s.log("supervisor");
        EXPECT_EQ(s.check_invariants(), "") << row.proves;
    }
    EXPECT_EQ(service_view(s), "");
    EXPECT_EQ(s.log("comm_service").find(s.token()), std::string::npos);
}

}  // namespace
}  // namespace orva::e2e
