// The installed functional gate in process: the result line, its seams (HTTP 500, a MySQL
// server that accepts, a clock past the limit, Excel stand-ins, a missing component) and
// that its temporary folder never stays behind.
#include <gtest/gtest.h>

#include <QDir>

#include <chrono>
#include <sstream>

#include "core/base/clock.h"
#include "core/base/component_registry.h"
#include "platform/excel/excel_automation.h"
#include "runtime/selftest/functional_gate.h"
#include "runtime/selftest/runtime_components.h"
#include "tests/support/data_root.h"
#include "tests/support/mariadb_peer.h"

namespace orva {
namespace {

// The system clock whose monotonic reading jumps 61 s after the first one.
class JumpingClock : public Clock {
public:
    // Wall time stays real, so only measurements of elapsed time see the jump.
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point monotonic() const override {
        const auto real = std::chrono::steady_clock::now();
        // The first reading serves as the start and later ones lie 61 s ahead, so the gate's
        // sixty-second limit is passed without waiting.
        return calls_++ == 0 ? real : real + std::chrono::seconds(61);
    }
private:
    // Mutable because monotonic() is const in the Clock interface and still has to count its
    // calls.
    mutable int calls_ = 0;
};

class FunctionalGateTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, not before each one.
    static void SetUpTestSuite() { test::MariaDbPeer::prepare(); }
    void SetUp() override { register_runtime_components(); }
    // One test empties the component registry, which outlives the fixture, so the components are
    // registered again for whatever runs next in this process.
    void TearDown() override { register_runtime_components(); }

    // Finds leftovers by name pattern in Qt's temporary folder, with files counted as well as
    // folders.
    QStringList gate_folders() const {
        return QDir(QDir::tempPath()).entryList({"orva_runtime_gate_*"}, QDir::AllEntries | QDir::NoDotAndDotDot);
    }
    // Runs the gate expecting a failure whose message holds `part`; nothing printed, no folder left.
    void expect_failure(const FunctionalGateSeams& seams, const std::string& part) {
        // The gate writes to a local stream, so the check below can prove that a failed run leaves
        // no partial result line.
        std::ostringstream out;
        try {
            run_functional_gate(out, seams);
            // This only records the failure, so the output and leftover checks below still run
            // when the gate passes by mistake.
            ADD_FAILURE() << "the gate passed: " << out.str();
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
        }
        EXPECT_EQ(out.str(), "");
        EXPECT_TRUE(gate_folders().isEmpty()) << gate_folders().join(",").toStdString();
    }

    // As a fixture member it exists before SetUp and lasts until after TearDown, so every step of
    // a test runs on this root.
    test::ScopedDataRoot root_;
};

TEST_F(FunctionalGateTest, PassesWithOneSortedLineAndExcelSkipped) {
    std::ostringstream out;
    ASSERT_EQ(run_functional_gate(out), 0);
    const std::string text = out.str();
    ASSERT_FALSE(text.empty());
    // The first line break being the last character proves both that there is one line and that it
    // is terminated.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "exactly one line";
    // The raw text is searched because parsing would lose the spaces after commas and colons.
    EXPECT_NE(text.find("\"alarm_events\": 10000, \"elapsed_seconds\": "), std::string::npos) << text;
    const Json line = parse_json(text);
    std::vector<std::string> keys;
    for (const auto& item : line.items()) keys.push_back(item.key());
    // The keys are read in the order they were printed, so this list also proves the sorting.
    EXPECT_EQ(keys, (std::vector<std::string>{"alarm_events", "elapsed_seconds", "excel_com", "historian_samples",
                                              "http_loopback", "kiosk", "logger_rows", "modules", "mount_cycles",
                                              "mysql_offline_queue", "navigation_cycles", "popup", "status", "tags"}));
    EXPECT_EQ(line["status"], "PASS");
    EXPECT_EQ(line["modules"], 12);
    EXPECT_EQ(line["mount_cycles"], 100);
    EXPECT_EQ(line["logger_rows"], 10000);
    EXPECT_EQ(line["historian_samples"], 10000);
    EXPECT_EQ(line["navigation_cycles"], 1000);
    EXPECT_EQ(line["tags"], 60);
    EXPECT_EQ(line["excel_com"], "SKIPPED:ExcelAutomationUnavailable");
    for (const char* key : {"http_loopback", "mysql_offline_queue", "popup", "kiosk"}) EXPECT_EQ(line[key], "PASS") << key;
    // Three decimals, always.
    const auto at = text.find("\"elapsed_seconds\": ") + 19;
    const auto end = text.find(',', at);
    const std::string figure = text.substr(at, end - at);
    ASSERT_NE(figure.find('.'), std::string::npos) << figure;
    // For a figure of 1.500 the length is 5 and the point is at 1, so 5 - 1 - 1 leaves 3 decimals.
    EXPECT_EQ(figure.size() - figure.find('.') - 1, 3u) << figure;
    EXPECT_TRUE(gate_folders().isEmpty());
}

TEST_F(FunctionalGateTest, ExcelStandInsGivePassOrSkipped) {
    struct Row { bool fail_start; std::string expected; };
    // An Excel that fails to start is no failure of the gate: it returns 0 and reports the kind of
    // error after SKIPPED.
    for (const Row& row : {Row{false, "PASS"}, Row{true, "SKIPPED:Error"}}) {
        MemoryExcelAutomation excel;
        // With no Excel running the gate has to start its own instance, which is what the counts
        // below rely on.
        excel.running = false;
        excel.fail_start = row.fail_start;
        FunctionalGateSeams seams;
        seams.excel = &excel;
        std::ostringstream out;
        ASSERT_EQ(run_functional_gate(out, seams), 0);
        EXPECT_EQ(parse_json(out.str())["excel_com"], row.expected);
        // Holds for both rows: a failed start must not leave a session open either.
        EXPECT_EQ(excel.sessions_open, 0);
        if (!row.fail_start) {
            EXPECT_EQ(excel.instances_started, 1);
            // The instance that the gate started must also be quit by it, exactly once.
            EXPECT_EQ(excel.quits, 1);
            EXPECT_EQ(excel.saved_format, 51);
            EXPECT_NE(excel.saved_as.find("excel_com.xlsx"), std::string::npos);
        }
    }
}

TEST_F(FunctionalGateTest, HttpPeerAnswering500FailsTheGate) {
    FunctionalGateSeams seams;
    seams.http_status = 500;
    expect_failure(seams, "http");
}

TEST_F(FunctionalGateTest, ClockPastSixtySecondsFailsTheGate) {
    // The clock needs a named object, since a temporary would be gone before the gate runs.
    ScopedClock jump(std::make_shared<JumpingClock>());
    expect_failure({}, "tardó");
}

TEST_F(FunctionalGateTest, MissingComponentFailsBeforeAnythingRuns) {
    // After the clearing only one component is registered, so the gate must stop at one that is
    // absent and name it.
    clear_components();
    register_component("runtime/main_window", "Runtime renderer", [] { return std::string(); });
    expect_failure({}, "runtime/installed_program_store");
}

TEST_F(FunctionalGateTest, MySqlServerThatAcceptsFailsTheGate) {
    if (!test::MariaDbPeer::available()) GTEST_SKIP() << "mariadbd not installed";
    test::MariaDbPeer server(test::MariaDbPeer::Options{false});
    ASSERT_TRUE(server.running()) << server.error();
    FunctionalGateSeams seams;
    // The gate's offline queue check needs a connection that fails. A working server given as the
    // target defeats that, and the gate must report it instead of passing.
    seams.mysql_target = Json{{"host", server.host()},
                              {"port", server.port()},
                              {"database", server.database()},
                              {"username", server.user()},
                              {"password", server.password()}};
    expect_failure(seams, "mysql: la prueba de conexión debía fallar");
}

}  // namespace
}  // namespace orva
