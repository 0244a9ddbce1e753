// The test-only package tool end to end: a 20 MB project (Base64 images) built, inspected
// and extracted by separate processes keeps one project_sha256; a refusal prints its
// message as JSON with exit code 1.
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include "core/base/atomic_file.h"
#include "core/base/ids.h"
#include "core/base/strings.h"
#include "stage7/package_integrity.h"
#include "stage7/runtime_package.h"
#include "tests/stage7/package_helpers.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

struct ToolRun {
    // Stays -1 when the tool never finished, so such a run can pass neither for success nor for an
    // expected refusal.
    int code = -1;
    Json out;
};

ToolRun run_tool(const test::TempDir& dir, const QStringList& args) {
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child inherits the environment except for these folders, so its package cache lands
    // under dir/data and not in the user's own.
    for (const char* name : {"PROGRAMDATA", "LOCALAPPDATA", "HOME", "TMPDIR"}) env.insert(name, qs(dir.file("data")));
    tool.setProcessEnvironment(env);
    tool.start(ORVA_PKGTOOL, args);
    ToolRun run;
    // Also false when the tool could not be started. After kill() the second wait lets the process
    // end before QProcess is destroyed. ADD_FAILURE is used because FAIL() cannot return from a
    // function with a result.
    if (!tool.waitForFinished(120000)) {
        tool.kill();
        tool.waitForFinished();
        ADD_FAILURE() << "tool did not finish";
        return run;
    }
    run.code = tool.exitCode();
    // Standard output must hold one JSON document and nothing more.
    run.out = parse_json(tool.readAllStandardOutput().toStdString());
    return run;
}

TEST(PackageTool, RoundTripsALargeProjectWithOneDigest) {
    test::TempDir dir;
    const Json doc = test::large_document(20);
    // Computed in this process from the document in memory, then compared with what three separate
    // processes report.
    const std::string expected = project_sha256(doc);
    write_file_direct(dir.file("big.ruzi"), pretty_json(doc));

    // The destination is given as big.zip, and the tool must report the name it really wrote,
    // big.orvarun.
    const ToolRun built = run_tool(dir, {"build", qs(dir.file("big.ruzi")), qs(dir.file("big.zip"))});
    ASSERT_EQ(built.code, 0) << pretty_json(built.out);
    EXPECT_EQ(built.out["path"], dir.file("big.orvarun"));
    EXPECT_EQ(built.out["manifest"]["project_sha256"], expected);

    const ToolRun inspected = run_tool(dir, {"inspect", qs(dir.file("big.orvarun"))});
    ASSERT_EQ(inspected.code, 0) << pretty_json(inspected.out);
    EXPECT_EQ(inspected.out["project_sha256"], expected);
    EXPECT_TRUE(json_equal_unordered(inspected.out["manifest"], built.out["manifest"]));

    const ToolRun extracted = run_tool(dir, {"extract", qs(dir.file("big.orvarun"))});
    ASSERT_EQ(extracted.code, 0) << pretty_json(extracted.out);
    EXPECT_EQ(extracted.out["project_sha256"], expected);
    // The id is made during the build, so the expected folder can only be put together from the
    // manifest.
    const std::string id = built.out["manifest"]["package_id"].get<std::string>();
    EXPECT_EQ(extracted.out["project_path"],
              dir.file("data/ORVA_HMI_Runtime/packages/" + id + "/active_project.ruzi"));
    // Hashes the extracted file itself, so the check does not rest on the tool's own report.
    EXPECT_EQ(project_sha256(parse_json(test::file_text(extracted.out["project_path"].get<std::string>()))), expected);
}

TEST(PackageTool, RefusalsAreJsonWithExitCodeOne) {
    test::TempDir dir;
    write_file_direct(dir.file("bad.orvarun"), "no soy un zip");
    const ToolRun run = run_tool(dir, {"inspect", qs(dir.file("bad.orvarun"))});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out["error"], "Paquete Runtime inválido: no es un archivo ZIP");
    // Run directly, since run_tool would parse the output as JSON. An unknown command exits with
    // 2, which keeps wrong usage apart from a refused package.
    QProcess usage;
    usage.start(ORVA_PKGTOOL, {"pack"});
    ASSERT_TRUE(usage.waitForFinished(30000));
    EXPECT_EQ(usage.exitCode(), 2);
}

}  // namespace
}  // namespace orva
