// The runtime release self-test in process, its gates replaced: the integrity key table,
// a failing functional gate, a timed-out S7 gate, standard output or a file, and a report
// that cannot be written.
#include <gtest/gtest.h>

#include <QDir>

#include <iostream>
#include <sstream>

#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "runtime/selftest/functional_gate.h"
#include "runtime/selftest/runtime_release_selftest.h"
#include "stage7/package_integrity.h"
#include "tests/support/data_root.h"
#include "tests/support/scoped_env.h"

namespace orva {
namespace {

// Runs the release self-test with replaced gates and checks the JSON report it makes. The fixture
// writes an integrity settings file and points the environment at it, while seams() supplies a
// functional gate that prints this line or throws and an S7 gate that prints one line and returns
// a code. Without a path the report goes to standard output, where CapturedCout collects it; with
// one it goes to a file. A part that succeeds gets an entry under checks, and one that fails gets
// an entry under errors.
const std::string GATE_LINE = R"({"alarm_events": 10000, "elapsed_seconds": 1.5, "status": "PASS"})";

// Standard output captured for the object's life.
class CapturedCout {
public:
    // text_ is declared before previous_ and so is already built when its buffer is handed to
    // std::cout.
    CapturedCout() : previous_(std::cout.rdbuf(text_.rdbuf())) {}
    // The old buffer goes back before text_ is destroyed, so std::cout never points at a dead
    // buffer, even when a failed ASSERT leaves the test early.
    ~CapturedCout() { std::cout.rdbuf(previous_); }
    std::string text() const { return text_.str(); }
private:
    std::ostringstream text_;
    std::streambuf* previous_;
};

// The last two lists follow the order of the report: how each error begins, and which checks have
// an entry.
struct Row {
    std::string name;
    std::optional<std::string> key;  // the key variable (nullopt: the settings file's empty key)
    bool gate_fails = false;
    int s7_code = 0;
    int exit = 0;
    std::vector<std::string> error_prefixes;
    std::vector<std::string> checks;
};

class RuntimeReleaseSelftestTest : public ::testing::Test {
protected:
    void SetUp() override {
        config_ = root_.file("integrity.json");
        write_file_direct(config_, R"({"public_key_b64": "", "verify_signature_when_present": true})");
        env_.set("ORVA_PACKAGE_INTEGRITY_CONFIG", config_);
    }
    RuntimeReleaseSeams seams(bool gate_fails, int s7_code) {
        RuntimeReleaseSeams out;
        // Captured by value, because the function object is called after seams() has returned.
        out.functional_gate = [gate_fails](std::ostream& stream) -> int {
            if (gate_fails) throw FunctionalGateFailure("http: Error HTTP 500");
            stream << GATE_LINE << "\n";
            return 0;
        };
        out.s7_gate = [s7_code](std::ostream& stream) {
            // The passing line begins with a space and ends with a line break; the report is
            // expected without either, so the self-test has to trim it.
            stream << (s7_code == 0 ? std::string(" S7_INSTALLED_PACKAGING_SIMULATED_PASS read=PASS\n")
                                    : std::string("S7_INSTALLED_PACKAGING_FAIL_TIMEOUT seconds=20\n"));
            return s7_code;
        };
        return out;
    }
    test::ScopedDataRoot root_;
    test::ScopedEnv env_;
    std::string config_;
};

TEST_F(RuntimeReleaseSelftestTest, ChecksAndErrorsFollowEachFailure) {
    // A valid key is the base64 form of exactly 32 bytes, and the next one is a single byte short.
    const std::string valid = b64(std::string(32, '\x07'));
    const std::string short_key = b64(std::string(31, '\x07'));
    // The same valid key split by a line break after 20 characters. It must be refused with
    // PackageIntegrityError, where a key of the wrong length gives ValueError.
    const std::string broken = valid.substr(0, 20) + "\n" + valid.substr(20);
    const std::vector<std::string> all = {"package_integrity", "functional_installed", "s7_packaging"};
    // One failing part does not stop the others: with a bad key both gates still have their
    // entries. Any failure makes the exit code 2, so the S7 gate's own 3 appears only inside its
    // error text. In the last row all three fail and checks is empty.
    const std::vector<Row> rows = {
        {"valid", valid, false, 0, 0, {}, all},
        {"missing", std::nullopt, false, 0, 2, {"package_integrity:ValueError:"}, {"functional_installed", "s7_packaging"}},
        {"blank", std::string(" "), false, 0, 2, {"package_integrity:ValueError:"}, {"functional_installed", "s7_packaging"}},
        {"31 bytes", short_key, false, 0, 2, {"package_integrity:ValueError:"}, {"functional_installed", "s7_packaging"}},
        {"line break", broken, false, 0, 2, {"package_integrity:PackageIntegrityError:"},
         {"functional_installed", "s7_packaging"}},
        {"gate fails", valid, true, 0, 2, {"functional_installed:FunctionalGateFailure:http: Error HTTP 500"},
         {"package_integrity", "s7_packaging"}},
        {"s7 time-out", valid, false, 3, 2, {"s7_packaging:Error:exit=3 S7_INSTALLED_PACKAGING_FAIL_TIMEOUT"},
         {"package_integrity", "functional_installed"}},
        {"everything fails", std::nullopt, true, 1, 2,
         {"package_integrity:", "functional_installed:", "s7_packaging:"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Created inside the loop, so each row runs with its own key setting.
        test::ScopedEnv key("ORVA_PACKAGE_PUBLIC_KEY_B64", row.key);
        CapturedCout out;
        const int code = run_runtime_release_selftest(std::nullopt, seams(row.gate_fails, row.s7_code));
        EXPECT_EQ(code, row.exit);
        const Json report = parse_json(out.text());
        std::vector<std::string> keys;
        for (const auto& item : report.items()) keys.push_back(item.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"product", "version", "timestamp_utc", "checks", "errors", "result"}));
        EXPECT_EQ(report["product"], "ORVA HMI Runtime Windows");
        EXPECT_EQ(report["result"], row.exit == 0 ? "PASS" : "FAIL");
        // Must stop the test on a difference, because the loop below indexes the report's errors
        // by the expected count.
        ASSERT_EQ(report["errors"].size(), row.error_prefixes.size()) << report["errors"].dump();
        // Searching backwards from position 0 can match only at the start, so the rest of each
        // message is free to differ.
        for (std::size_t i = 0; i < row.error_prefixes.size(); ++i)
            EXPECT_EQ(report["errors"][i].get<std::string>().rfind(row.error_prefixes[i], 0), 0u) << report["errors"][i];
        std::vector<std::string> checks;
        for (const auto& item : report["checks"].items()) checks.push_back(item.key());
        EXPECT_EQ(checks, row.checks);
        // Failed parts have no entry, and the list compared above has already settled which ones
        // are present; these guards only avoid looking up an absent key.
        if (report["checks"].contains("functional_installed")) {
            // The gate's printed line is stored as a parsed object, not as text.
            EXPECT_EQ(report["checks"]["functional_installed"], parse_json(GATE_LINE));
        }
        if (report["checks"].contains("package_integrity")) {
            EXPECT_EQ(report["checks"]["package_integrity"],
                      parse_json(R"({"status": "PASS", "signed_packages_required": false})"));
        }
        if (report["checks"].contains("s7_packaging")) {
            // The S7 line is not JSON and stays a plain string.
            EXPECT_EQ(report["checks"]["s7_packaging"], "S7_INSTALLED_PACKAGING_SIMULATED_PASS read=PASS");
        }
    }
}

TEST_F(RuntimeReleaseSelftestTest, OutputGoesToTheFileAndNothingIsPrinted) {
    test::ScopedEnv key("ORVA_PACKAGE_PUBLIC_KEY_B64", b64(std::string(32, 'k')));
    // The test does not create the reports folder, so the self-test has to make it.
    const std::string path = root_.file("reports/release.json");
    CapturedCout out;
    ASSERT_EQ(run_runtime_release_selftest(path, seams(false, 0)), 0);
    EXPECT_EQ(out.text(), "");
    const std::string text = read_file_checked(path);
    EXPECT_EQ(parse_json(text)["result"], "PASS");
    // Searched in the raw text, as the indent is lost once the report is parsed.
    EXPECT_NE(text.find("\n  \"checks\": {"), std::string::npos) << "two-space indent";
}

TEST_F(RuntimeReleaseSelftestTest, AReportThatCannotBeWrittenRaises) {
    // A plain file stands where the report's folder would have to be, so the report cannot be
    // created below it.
    write_file_direct(root_.file("plain"), "x");
    CapturedCout out;
    EXPECT_THROW(run_runtime_release_selftest(root_.file("plain/r.json"), seams(false, 0)), std::exception);
    // The failure is raised to the caller, and the report does not go to standard output instead.
    EXPECT_EQ(out.text(), "");
}

}  // namespace
}  // namespace orva
