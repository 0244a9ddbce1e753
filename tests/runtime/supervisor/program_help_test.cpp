// The station programs' help: "-h" and "--help" print the usage on stdout and end with 0,
// before anything is started or written; an unknown option stays a usage error (2).
#include <QProcess>
#include <gtest/gtest.h>

#include "tests/support/data_root.h"

namespace orva {
namespace {

TEST(StationProgramHelp, HelpPrintsUsageAndExitsZero) {
    test::ScopedDataRoot root;
    const struct {
        const char* program;
        const char* usage;
    } programs[] = {{ORVA_SUPERVISOR, "usage: ORVA_HMI_Supervisor"}, {ORVA_COMM_SERVICE, "usage: ORVA_Comm_Service"}};
    for (const auto& p : programs) {
        for (const char* option : {"-h", "--help"}) {
            SCOPED_TRACE(std::string(p.program) + " " + option);
            QProcess process;
            process.start(p.program, {option});
            ASSERT_TRUE(process.waitForFinished(30000));
            EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(process.exitCode(), 0);
            const std::string out = process.readAllStandardOutput().toStdString();
            EXPECT_EQ(out.rfind(p.usage, 0), 0u) << out;
            EXPECT_NE(out.find("--deployment"), std::string::npos);
            EXPECT_TRUE(process.readAllStandardError().isEmpty());
        }
        QProcess unknown;
        unknown.start(p.program, {"--nada"});
        ASSERT_TRUE(unknown.waitForFinished(30000));
        EXPECT_EQ(unknown.exitCode(), 2);
    }
    // Nothing was written below the data root's program data folder.
    EXPECT_FALSE(QDir(QString::fromStdString(root.file("ORVA_HMI"))).exists());
}

}  // namespace
}  // namespace orva
