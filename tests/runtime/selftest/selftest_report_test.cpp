// The self-test report. Proves: the fixed key order with the failure keys before "result",
// the start time with six fraction digits even on a whole second, the file written into a
// folder it makes and refused where no folder can be made, CR LF on request, and the kind
// names of caught failures (table, including a thrown non-exception).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/errors.h"
#include "runtime/selftest/selftest_report.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// The clock is fixed on a whole second, 1767225600 s after the epoch, so the expected stamp is
// exact and its fraction must still be written as six zeros. The error and the exception are added
// before finish(), whose "result" key therefore has to come last.
TEST(SelfTestReport, KeysInOrderAndFailureKeysBeforeResult) {
    const ScopedClock whole_second(std::make_shared<ManualClock>(std::chrono::system_clock::time_point(
        std::chrono::seconds(1767225600))));
    SelfTestReport report("Producto");
    report.checks()["uno"] = "PASS";
    report.add_error("uno:mal");
    try {
        throw ValueError("valor raro");
    } catch (...) {
        // Called inside the catch block because it takes no exception object: it reads the one
        // being handled, and outside a handler there is none.
        report.record_current_exception(4);
    }
    EXPECT_EQ(report.finish(), "FAIL");
    const Json& data = report.data();
    EXPECT_EQ(keys_of(data), (std::vector<std::string>{"product", "version", "timestamp_utc", "checks", "errors",
                                                        "exception", "traceback", "result"}));
    EXPECT_EQ(data["timestamp_utc"], "2026-01-01T00:00:00.000000+00:00");
    EXPECT_EQ(data["exception"], "ValueError: valor raro");
    const std::string trace = data["traceback"];
    EXPECT_FALSE(trace.empty());
    // Newlines plus one give the line count, so a trace of three newlines is four lines, the limit
    // passed to record_current_exception().
    EXPECT_LE(std::count(trace.begin(), trace.end(), '\n') + 1, 4);
}

// No clock is set here, so the stamp can't be known in advance and only its shape is matched.
TEST(SelfTestReport, PassWithoutErrorsAndTimestampForm) {
    SelfTestReport report("Producto");
    EXPECT_EQ(report.finish(), "PASS");
    EXPECT_TRUE(std::regex_match(report.data()["timestamp_utc"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+00:00)")));
    EXPECT_FALSE(report.data().contains("exception"));
}

TEST(SelfTestReport, WriteMakesTheFolderAndFailsWhereNoneCanBeMade) {
    test::TempDir dir;
    SelfTestReport report("Ñandú ü");
    report.finish();
    const std::string path = dir.file("a/b/s.json");
    // Neither a nor a/b exists yet, so a true result means both levels were made.
    ASSERT_TRUE(report.write(path));
    const std::string text = read_file_checked(path);
    EXPECT_NE(text.find("\"product\": \"Ñandú ü\""), std::string::npos) << text;
    // The newline and two spaces before the key prove indented output; a compact document would
    // have neither.
    EXPECT_NE(text.find("\n  \"version\""), std::string::npos) << text;
    EXPECT_EQ(parse_json(text), report.data());
    // /proc takes no new folders, whoever runs the test. The failure must come back as false, not
    // as an exception.
    EXPECT_FALSE(report.write("/proc/x/s.json"));
    ASSERT_TRUE(report.write(dir.file("crlf.json"), true));
    const std::string crlf = read_file_checked(dir.file("crlf.json"));
    // The first LF must sit right after the first CR. With no CR LF at all, npos + 1 wraps to 0,
    // which doesn't match either.
    EXPECT_EQ(crlf.find('\n'), crlf.find("\r\n") + 1);
    EXPECT_EQ(std::count(crlf.begin(), crlf.end(), '\n'), std::count(crlf.begin(), crlf.end(), '\r'));
}

TEST(SelfTestReport, KindNamesAreDemangledAndBare) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::string kind;
    };
    const std::vector<Case> cases = {
        {"project error", [] { throw ConnectionError("x"); }, "ConnectionError"},
        {"standard error", [] { throw std::runtime_error("x"); }, "runtime_error"},
        {"nested standard error", [] { throw std::out_of_range("x"); }, "out_of_range"},
        {"not an exception", [] { throw 42; }, "int"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.raise();
        } catch (...) {
            EXPECT_EQ(error_kind(), c.kind);
            // rfind with position 0 tests for a prefix. The thrown 42 has no what() text, yet its
            // description must still start with "int: ".
            EXPECT_EQ(describe_current_exception().rfind(c.kind + ": ", 0), 0u);
        }
    }
    EXPECT_EQ(error_kind(ValueError("y")), "ValueError");
}

}  // namespace
}  // namespace orva
