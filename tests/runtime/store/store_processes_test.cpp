// The store across processes: a kill at every install step, concurrent installers and a
// restart-request writer racing a consumer (orva_storetool children).
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>
#include <set>

#include "core/base/json.h"
#include "tests/runtime/store/store_fixture.h"

namespace fs = std::filesystem;

namespace orva::test {
namespace {

class StoreProcessTest : public StoreTest {
protected:
    // The child starts from this process's current environment, so a PROGRAMDATA set by ScopedEnv
    // reaches it. The crash point is added for that child alone. A failed ASSERT returns from this
    // helper, not from the test that called it.
    static void start(QProcess& p, const QStringList& args, const QString& crash_at = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!crash_at.isEmpty()) env.insert("ORVA_TEST_CRASH_AT", crash_at);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(ORVA_STORETOOL), args);
        ASSERT_TRUE(p.waitForStarted(10000));
    }
    // Gives the exit code of a normal end, -1 for a child that had to be killed after 60 s, and -2
    // for one ended by a signal.
    static int finish(QProcess& p) {
        if (p.state() != QProcess::NotRunning && !p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished(5000);
            return -1;
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    }
    static int run(const QStringList& args, const QString& crash_at = {}) {
        QProcess p;
        start(p, args, crash_at);
        return finish(p);
    }
    // Lists unfinished work left in the store: update temporaries, .tmp files and the journal.
    // Both folders must exist, as directory_iterator throws on a missing one.
    static std::vector<std::string> stray_files() {
        std::vector<std::string> out;
        for (const std::string& dir : {installed_program_root(), history_dir()})
            for (const auto& e : fs::directory_iterator(dir)) {
                const std::string n = e.path().filename().string();
                if (n.rfind("orva_runtime_update_", 0) == 0 || n.find(".tmp") != std::string::npos ||
                    n == "install_journal.json")
                    out.push_back(n);
            }
        return out;
    }
};

// Up to "temp" the old package must still be active; from "rename" on, the new one. In every case
// the active file has to be a whole package.
TEST_F(StoreProcessTest, KillAtEveryInstallStep) {
    struct Case {
        const char* step;
        bool new_active;
    } cases[] = {{"validated", false}, {"backup", false}, {"temp", false}, {"rename", true}, {"record", true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        const std::string sub = "crash" + std::to_string(n++);
        // Each step gets its own store, crash0, crash1 and so on, so leftovers of one kill can't
        // affect the next. The variable also governs the store calls made in this process.
        ScopedEnv env("PROGRAMDATA", root_.file(sub));
        fs::create_directories(root_.file(sub));
        const std::string a = package(sub + "_a.orvarun"), b = package(sub + "_b.orvarun"),
                          c2 = package(sub + "_c.orvarun");
        ASSERT_EQ(run({"install", QString::fromStdString(a)}), 0);
        // 137 is 128 + 9, the usual code for SIGKILL. It must arrive as a normal exit code here,
        // since finish() turns a death by signal into -2.
        EXPECT_EQ(run({"install", QString::fromStdString(b)}, c.step), 137);

        const auto active = get_active_package();
        ASSERT_TRUE(active);
        EXPECT_EQ(id_of_file(*active), id_of_file(c.new_active ? b : a));
        EXPECT_NO_THROW(inspect_runtime_package(active_package_path()));

        ASSERT_EQ(run({"install", QString::fromStdString(c2)}), 0);  // the lock is free
        EXPECT_EQ(id_of_file(*get_active_package()), id_of_file(c2));
        // Checked after the next install, which is what must clear the remains of the killed one.
        EXPECT_EQ(stray_files(), std::vector<std::string>());
    }
}

// Either installer may go last. If a goes first, b ends active and the history holds base and a; a
// lost update would leave one of those ids out.
TEST_F(StoreProcessTest, ConcurrentInstallsAreSerialised) {
    const std::string base = package("base.orvarun"), a = package("a.orvarun"), b = package("b.orvarun");
    ASSERT_EQ(run({"install", QString::fromStdString(base)}), 0);
    QProcess pa, pb;
    start(pa, {"install", QString::fromStdString(a)});
    start(pb, {"install", QString::fromStdString(b)});
    EXPECT_EQ(finish(pa), 0);
    EXPECT_EQ(finish(pb), 0);
    const auto active = get_active_package();
    ASSERT_TRUE(active);
    const std::string winner = id_of_file(*active);
    EXPECT_TRUE(winner == id_of_file(a) || winner == id_of_file(b));
    std::set<std::string> history;
    for (const auto& f : list_history()) history.insert(id_of_file(f));
    EXPECT_EQ(history, (std::set<std::string>{id_of_file(base), winner == id_of_file(a) ? id_of_file(b) : id_of_file(a)}));
    EXPECT_EQ(stray_files(), std::vector<std::string>());
}

TEST_F(StoreProcessTest, RestartRequestRaceLosesNoRequest) {
    constexpr int count = 300;
    QProcess writer;
    // The tool numbers the reasons from 0, so the last of 300 is R_299.
    start(writer, {"request", "R", QString::number(count)});
    std::set<std::string> seen;
    while (writer.state() != QProcess::NotRunning) {
        const Json r = consume_restart_request();
        if (r.contains("reason")) seen.insert(r["reason"].get<std::string>());
        // Besides pausing for up to a millisecond, this lets QProcess notice the child's end; no
        // event loop runs here, so state() would not change by itself.
        writer.waitForFinished(1);
    }
    EXPECT_EQ(finish(writer), 0);
    // The writer may finish after the loop's last read, so one more read is needed to catch its
    // final request.
    const Json last = consume_restart_request();
    if (last.contains("reason")) seen.insert(last["reason"].get<std::string>());
    // Earlier requests may be replaced before they are read; the last has no successor, so it must
    // be seen.
    EXPECT_TRUE(seen.count("R_" + std::to_string(count - 1))) << seen.size();
    for (const auto& e : fs::directory_iterator(installed_program_root()))
        EXPECT_EQ(e.path().filename().string().find("claimed"), std::string::npos);
}

}  // namespace
}  // namespace orva::test
