// The service program as a system service host ("--service-host", default deployment
// record, SIGTERM as the stop request) and its unit registration in a temporary folder.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <csignal>
#include <filesystem>
#include <thread>

#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "core/base/atomic_file.h"
#include "runtime/model/data_folders.h"
#include "runtime/model/deployment.h"
#include "tests/support/data_root.h"
#include "tests/support/die_with_test.h"
#include "tests/support/net_helpers.h"

namespace {

using namespace std::chrono_literals;
using orva::Json;

// Runs the real service executable as a child process and judges it from outside, through its exit
// code, its log file and its heartbeat file. A test that needs a working service calls deploy()
// first, which writes the record and picks the port, then start_host(), and wait_listening() when
// the service has to be up. That order matters: while port is still 0, a heartbeat object with no
// "port" key would already count as a match. The data root is declared before the process, so it
// is destroyed after it.
class ServiceHostTest : public ::testing::Test {
protected:
    // A failed ASSERT leaves the test body early with the child still running, so it is killed and
    // waited for here, before the data root goes.
    void TearDown() override {
        if (host.state() != QProcess::NotRunning) {
            host.kill();
            host.waitForFinished(5000);
        }
    }
    void deploy() {
        orva::TagStore tags;
        orva::HmiProject project(&tags);
        project.name = "Planta";
        tags.add("Nivel", "", "INT", "SIM", 1);
        const std::string path = project.save(root.file("planta.ruzi"));
        port = orva::test::free_loopback_port();
        orva::atomic_json_write(orva::deployment_file(),
                                Json{{"project_path", path}, {"runtime_settings", {{"service_port", port}}}}, true);
    }
    void start_host() {
        host.setProcessChannelMode(QProcess::MergedChannels);
        orva::test::die_with_test(host);
        host.start(ORVA_COMM_SERVICE, {"--service-host"});
        ASSERT_TRUE(host.waitForStarted(5000));
    }
    // Polls up to 300 times at 50 ms, about 15 s plus reading time. Comparing the port ties the
    // heartbeat to this test's deployment.
    bool wait_listening() {
        for (int i = 0; i < 300; ++i) {
            const Json beat = orva::load_json(orva::service_heartbeat_file(), Json::object());
            if (beat.is_object() && beat.value("port", 0) == port) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    std::string host_log() { return orva::read_file_bytes(orva::logs_dir() + "/windows_service.log").value_or(""); }

    orva::test::ScopedDataRoot root;
    QProcess host;
    int port = 0;
};

TEST_F(ServiceHostTest, WithoutRecordFailsNonZeroWithItsLogLines) {
    start_host();
    ASSERT_TRUE(host.waitForFinished(10000));
    EXPECT_NE(host.exitCode(), 0);
    const std::string log = host_log();
    const auto started = log.find("Windows Service iniciado");
    const auto failed = log.find("Fallo crítico Windows Service");
    const auto ended = log.find("Windows Service detenido");
    // Presence has to be asserted before order: find() gives npos for a missing line, the largest
    // value, so a missing "detenido" would still satisfy failed < ended.
    ASSERT_NE(started, std::string::npos) << log;
    ASSERT_NE(failed, std::string::npos) << log;
    ASSERT_NE(ended, std::string::npos) << log;
    EXPECT_LT(started, failed);
    EXPECT_LT(failed, ended);
    EXPECT_NE(log.find("No existe deployment de Runtime."), std::string::npos);
}

TEST_F(ServiceHostTest, SigtermStopsTheRunningServiceInOrder) {
    deploy();
    start_host();
    // Signalling only after the heartbeat makes this a stop of a running service, not of one still
    // starting.
    ASSERT_TRUE(wait_listening()) << host.readAll().toStdString();
    ::kill(static_cast<pid_t>(host.processId()), SIGTERM);
    ASSERT_TRUE(host.waitForFinished(5000));
    // A process killed by an unhandled SIGTERM is reported as CrashExit, so NormalExit shows that
    // the host handled the signal.
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.exitCode(), 0);
    const std::string log = host_log();
    EXPECT_NE(log.find("Windows Service detenido"), std::string::npos) << log;
    EXPECT_EQ(log.find("Fallo crítico"), std::string::npos) << log;
}

TEST_F(ServiceHostTest, StopDuringStartUpEndsTheHost) {
    deploy();
    start_host();
    // Waits at most about 2 s for the first log line and then signals without waiting for the
    // heartbeat. The exit code is left unchecked here.
    for (int i = 0; i < 100 && host_log().find("Windows Service iniciado") == std::string::npos; ++i)
        std::this_thread::sleep_for(20ms);
    ::kill(static_cast<pid_t>(host.processId()), SIGTERM);
    ASSERT_TRUE(host.waitForFinished(10000));
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(host_log().find("Windows Service detenido"), std::string::npos);
}

TEST_F(ServiceHostTest, UnitWrittenAndRemovedInGivenFolder) {
    orva::test::TempDir units;
    auto run = [&](const QStringList& args) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        orva::test::die_with_test(p);
        p.start(ORVA_COMM_SERVICE, args);
        // EXPECT rather than ASSERT, because ASSERT returns void and this lambda returns the exit
        // code.
        EXPECT_TRUE(p.waitForFinished(10000));
        return p.exitCode();
    };
    const QString dir = QString::fromStdString(units.path());
    const std::string unit = units.file("orva-hmi-comm.service");
    EXPECT_NE(run({"install", "--unit-dir", dir, "--user", "root"}), 0);
    EXPECT_FALSE(std::filesystem::exists(unit));
    ASSERT_EQ(run({"install", "--unit-dir", dir}), 0);
    const std::string text = orva::read_file_bytes(unit).value_or("");
    // The unit is expected to hold the absolute path with symbolic links resolved.
    const std::string exe = std::filesystem::canonical(ORVA_COMM_SERVICE).string();
    for (const std::string line :
         {"Description=ORVA HMI Communication Service", "Type=simple", "User=orva", "KillSignal=SIGTERM",
          "TimeoutStopSec=15", "Restart=on-failure", "Servicio de comunicaciones industriales para ORVA HMI Runtime.",
          "ORVA_HMI_Comm"}) {
        SCOPED_TRACE(line);
        EXPECT_NE(text.find(line), std::string::npos) << text;
    }
    // The closing newline makes the match fail if further arguments follow --service-host.
    EXPECT_NE(text.find("ExecStart=" + exe + " --service-host\n"), std::string::npos) << text;
    EXPECT_EQ(run({"remove", "--unit-dir", dir}), 0);
    EXPECT_FALSE(std::filesystem::exists(unit));
    // The unit is already gone, so a second remove must report failure.
    EXPECT_NE(run({"remove", "--unit-dir", dir}), 0);
    EXPECT_NE(run({"install", "--unit-dir", dir, "--bogus"}), 0);
}

}  // namespace
