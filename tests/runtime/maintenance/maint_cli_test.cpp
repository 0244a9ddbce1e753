// The maintenance front end as a separate process (orva_maint): a package staged from the
// shell and confirmed with the password becomes the store's active package; the restart
// request names "SHELL_PROJECT_INSTALL" and the front end's pid; state files are 0600 in
// 0700 folders; the password appears in no output and no file; exit codes 0, 1 and 2.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QProcess>

#include <filesystem>

#include "runtime/model/data_folders.h"
#include "runtime/model/deployment.h"
#include "runtime/store/installed_program_store.h"
#include "tests/runtime/maintenance/maintenance_fixture.h"

namespace fs = std::filesystem;

namespace orva::test {
namespace {

// Starts the orva_maint program once per command, feeds it passwords on standard input and checks
// the exit code, the JSON it prints and the files it leaves. No process outlives its command, so
// each step of the long test rests on files written by the steps before it: configure, stage,
// confirm, password change, cancel. The test reads the same data folders directly to compare them
// with the output. Output is also gathered across runs for the search for passwords at the end.
struct CliRun {
    int code = -1;
    qint64 pid = 0;
    Json out;
    std::string text;  // standard output and error
};

class MaintCliTest : public MaintenanceTest {
protected:
    // Runs one command to its end. A code of -1 means that it did not start or ran past 60
    // seconds, -2 that it crashed; other values are the program's own exit code.
    CliRun run(const QStringList& args, const std::string& input = {}) {
        CliRun r;
        QProcess p;
        p.start(QStringLiteral(ORVA_MAINT), args);
        if (!p.waitForStarted(10000)) return r;
        r.pid = p.processId();
        p.write(input.data(), static_cast<qint64>(input.size()));
        // Closing the channel gives the program an end of input, so a command that reads more
        // lines than it was sent does not wait for them.
        p.closeWriteChannel();
        if (!p.waitForFinished(60000)) {
            p.kill();
            // Waits for the killed process to end before the QProcess object is destroyed.
            p.waitForFinished(5000);
            return r;
        }
        const std::string out = p.readAllStandardOutput().toStdString();
        // The two streams are joined for messages and for the password search, but only standard
        // output is parsed as JSON.
        r.text = out + p.readAllStandardError().toStdString();
        outputs_ += r.text;
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        try {
            r.out = parse_json(out);
        } catch (const std::exception&) {
            // Output that is not JSON leaves a null value, so the exit code and the text still
            // reach the caller.
            r.out = Json();
        }
        return r;
    }
    std::string outputs_;
};

TEST_F(MaintCliTest, StageThenConfirmInstallsTheStagedPackage) {
    const std::string password = "Clave-Panel-2024";
    const std::string pkg = package("Planta.orvarun", "Planta", "3.1.0");
    const QString qpkg = QString::fromStdString(pkg);

    // The password goes in as a line of input, never as an argument.
    CliRun r = run({"configure"}, password + "\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out["operation"], "CONFIGURE");

    r = run({"stage", qpkg});
    ASSERT_EQ(r.code, 0) << r.text;
    EXPECT_EQ(r.out["message"], "Proyecto validado; confirme con clave administrativa");
    r = run({"pending"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out["payload"]["source_name"], "Planta.orvarun");

    // A refusal exits with 1 and prints its result; a failure, such as the second confirm below,
    // exits with 2 and prints an "error" field instead.
    r = run({"status"}, "equivocada-1\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out["operation"], "AUTH");
    EXPECT_EQ(r.out["message"], "INVALID_PASSWORD");

    r = run({"confirm"}, password + "\n");
    ASSERT_EQ(r.code, 0) << r.text;
    EXPECT_EQ(r.out["operation"], "CONFIRM_PENDING");
    const auto active = get_active_package();
    ASSERT_TRUE(active);
    EXPECT_EQ(id_of_file(*active), id_of_file(pkg));
    // Reads the file without consuming the request, because its mode is checked further down.
    const Json request = load_json(restart_request_path());
    EXPECT_EQ(request["reason"], "SHELL_PROJECT_INSTALL");
    // r still holds the confirm run here, so the pid is that of the process that filed the
    // request.
    EXPECT_EQ(request["requester_pid"], r.pid);

    const std::string pending_root = (fs::path(runtime_dir()) / "pending_open").string();
    struct Mode {
        std::string path;
        unsigned mode;
    } modes[] = {
        {runtime_dir(), 0700}, {pending_root, 0700}, {installed_program_root(), 0700},
        {admin_auth_path(), 0600}, {(fs::path(runtime_dir()) / "admin_auth_lock.json").string(), 0600},
        {active_package_path(), 0600}, {active_state_path(), 0600}, {restart_request_path(), 0600},
    };
    // mode_of gives 0 for a path that does not exist, so a missing file or folder fails here too.
    for (const auto& m : modes) {
        SCOPED_TRACE(m.path);
        EXPECT_EQ(mode_of(m.path), m.mode);
    }

    r = run({"confirm"}, password + "\n");  // nothing pending any more
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out["error"], "No existe una solicitud .orvarun válida");

    // Two lines of input: the current password, then the new one.
    r = run({"set-password"}, password + "\nOtra-Clave-2025\n");
    EXPECT_EQ(r.code, 0) << r.text;
    EXPECT_EQ(r.out["message"], "Clave actualizada");
    EXPECT_EQ(run({"status"}, "Otra-Clave-2025\n").code, 0);

    // Stage and staging of a second package, then cancel.
    EXPECT_EQ(run({"stage", QString::fromStdString(package("b.orvarun"))}).code, 0);
    EXPECT_EQ(run({"cancel"}, "Otra-Clave-2025\n").out["message"], "Solicitud cancelada");
    EXPECT_EQ(run({"pending"}).code, 1);

    // No password in any output, log or state file.
    for (const std::string& secret : {password, std::string("Otra-Clave-2025")}) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(outputs_.find(secret), std::string::npos);
        // Covers the whole data root, subfolders and hidden files included, so a leftover
        // temporary file would be searched too.
        QDirIterator it(QString::fromStdString(root_.path()), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const std::string file = it.next().toStdString();
            EXPECT_EQ(bytes_of(file).find(secret), std::string::npos) << file;
        }
    }
}

TEST_F(MaintCliTest, UsageErrors) {
    // In order: no command, a missing package path, an argument too many and an unknown command.
    for (const QStringList& args : {QStringList{}, QStringList{"stage"}, QStringList{"status", "extra"},
                                    QStringList{"borrar"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        EXPECT_EQ(run(args).code, 2);
    }
}

}  // namespace
}  // namespace orva::test
