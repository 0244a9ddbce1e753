// ServiceControl: the systemd control against a stand-in "systemctl", and the fake.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/base/errors.h"
#include "platform/winsvc/service_control.h"
#include "tests/support/temp_dir.h"

using orva::platform::FakeServiceControl;
using orva::platform::SystemctlServiceControl;

TEST(ServiceControl, SystemctlRunsVerbAndNameAndTrimsOutput) {
    orva::test::TempDir dir;
    const std::string tool = dir.file("systemctl");
    std::ofstream(tool) << "#!/bin/sh\necho \"$@\" >> " << dir.file("calls") << "\n"
                        << "if [ \"$1\" = start ]; then echo ' started  '; exit 0; fi\n"
                        << "echo 'no such unit' >&2; exit 5\n";
    // The new file needs the execute right before it can be run as a program.
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    SystemctlServiceControl control(tool);
    const auto stopped = control.stop("ORVA_HMI_Comm");
    // A tool that runs and fails is reported through its code and text, not as an exception.
    EXPECT_EQ(stopped.exit_code, 5);
    EXPECT_EQ(stopped.output, "no such unit");
    const auto started = control.start("ORVA_HMI_Comm");
    EXPECT_EQ(started.exit_code, 0);
    EXPECT_EQ(started.output, "started");
    std::ifstream in(dir.file("calls"));
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first, "stop ORVA_HMI_Comm");
    EXPECT_EQ(second, "start ORVA_HMI_Comm");
}

TEST(ServiceControl, MissingProgramRaises) {
    SystemctlServiceControl control("/nonexistent/systemctl");
    // Here the tool cannot be started at all, so there is no exit code to return and the call
    // throws.
    EXPECT_THROW(control.start("ORVA_HMI_Comm"), orva::Error);
}

TEST(ServiceControl, FakeRecordsCallsAndCanFail) {
    FakeServiceControl fake;
    fake.stop("A");
    fake.start("A");
    ASSERT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[0].verb, "stop");
    EXPECT_EQ(fake.calls[1].verb, "start");
    // Set only after the two calls above succeeded; a text in this field makes the next call
    // throw.
    fake.failure = "denied";
    EXPECT_THROW(fake.start("A"), orva::Error);
}
