// Canonical bytes against an independent implementation: python3's
// json.dumps(sort_keys=True, separators=(",", ":"), ensure_ascii=False) on the same text,
// for number forms (1 vs 1.0, 1e16, 1e-05, -0.0, NaN, extremes), escapes and key order,
// and the project digest of a whole document.
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "core/base/atomic_file.h"
#include "core/base/digest.h"
#include "core/base/strings.h"
#include "stage7/package_integrity.h"
#include "stage7/runtime_package.h"
#include "tests/stage7/package_helpers.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

// Writes to stdout.buffer so that the bytes are UTF-8 under any locale and carry no newline at the
// end; print() would add one and break the byte comparison.
constexpr const char* kPythonCanonical =
    "import json, sys\n"
    "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
    "s = json.dumps(d, sort_keys=True, separators=(',', ':'), ensure_ascii=False)\n"
    "sys.stdout.buffer.write(s.encode('utf-8'))\n";

// Returns the reference bytes for a JSON file, or records a failure and returns an empty string.
// It uses ADD_FAILURE because the fatal ASSERT macros only work in functions that return void.
std::string python_canonical(const std::string& json_path) {
    QProcess python;
    // Arguments go to the process as a list, without a shell, so the script needs no quoting. With
    // -c, sys.argv[0] is "-c" and the path is argv[1].
    python.start("python3", {"-c", kPythonCanonical, qs(json_path)});
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        // After a timeout the process may still run; it is killed and waited for before the
        // QProcess object goes away.
        python.kill();
        python.waitForFinished();
        ADD_FAILURE() << "python3 failed: " << python.readAllStandardError().toStdString();
        return {};
    }
    return python.readAllStandardOutput().toStdString();
}

class CanonicalGolden : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so a machine without python3
        // reports skipped tests, not failed ones.
        if (QStandardPaths::findExecutable("python3").isEmpty()) GTEST_SKIP() << "python3 not installed";
    }
    test::TempDir dir;
};

TEST_F(CanonicalGolden, MatchesPythonForNumbersEscapesAndKeyOrder) {
    // Raw strings hand the JSON escapes unchanged to both parsers. Examples of the expected form:
    // 1e16 becomes 1e+16 but 1e15 becomes 1000000000000000.0; -0.0 keeps its sign while the
    // integer -0 becomes 0; keys sort by code point, so "Z" comes before "a".
    const struct {
        const char* label;
        const char* text;
    } rows[] = {
        {"int vs real", R"({"b": 1.0, "a": 1, "c": [1.0, 1, 2.50]})"},
        {"exponents", R"([1e16, 1e15, 9999999999999998.0, 1e-05, 0.0001, 0.00001, 1.5e-7, 1E+300])"},
        {"signed zero", R"([-0.0, 0.0, -0, 0])"},
        {"non-finite", R"([NaN, Infinity, -Infinity])"},
        {"extremes", R"([5e-324, 1.7976931348623157e308, 0.1, 123456789012345680000.0,
                         18446744073709551615, -9223372036854775808])"},
        {"strings", R"(["é", "\u001f", "\u007f", "\ud83d\ude00", "\"\\\b\f\n\r\t/", "\u0000", "€"])"},
        {"key order", R"({"z": 1, "Z": 2, "é": 3, "a": {"y": [], "x": {}}, "😀": 4, "": null, "aa": true})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const std::string path = dir.file("case.json");
        write_file_direct(path, row.text);
        EXPECT_EQ(canonical_json_bytes(parse_json(row.text)), python_canonical(path));
    }
}

TEST_F(CanonicalGolden, ProjectDigestMatchesPythonAndIgnoresIndentation) {
    const Json document = test::sample_document("Línea 3 — ñandú");
    const std::string path = dir.file("project.ruzi");
    // Python reads the indented text, so equal output also shows that layout does not reach the
    // canonical bytes.
    write_file_direct(path, pretty_json(document));
    const std::string reference = python_canonical(path);
    EXPECT_EQ(canonical_project_bytes(document), reference);
    EXPECT_EQ(project_sha256(document), sha256_hex(reference));
    // Re-indented and key-reordered text of the same record gives the same digest.
    JsonWriteOptions sorted;
    sorted.indent = 7;
    sorted.sort_keys = true;
    EXPECT_EQ(project_sha256(parse_json(write_json(document, sorted))), project_sha256(document));
}

}  // namespace
}  // namespace orva
