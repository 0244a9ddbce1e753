// The simulation launch of the studio window with a fake simulator program (a CMake-built
// stand-in copied as the sibling "ORVA_HMI_Simulator" of an application root of the test's
// own; it records its arguments, working directory and the snapshot it was given):
// - F5: argv, cwd, snapshot = to_dict while it runs, folder 0700; buttons and lamp; F5
//   again stops it, the snapshot is gone and no box shows (the kill's crash report is quiet);
// - Shift+F5 while offline asks "Cambiar simulación" (No keeps it); the online questions
//   and the refusal of a project without an industrial device before anything is saved;
// - a child that exits at once resets the window; a child deaf to SIGTERM is killed;
// - a missing program names its path; compile errors block; a never-saved project is
//   refused by the save step; a link planted at the snapshot name is replaced, not followed.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QToolButton>

#include <signal.h>
#include <sys/stat.h>

#include "comm/communication_manager.h"
#include "core/hmi_project.h"
#include "designer/studio/process_factory.h"
#include "designer/studio/recovery_manager.h"
#include "tests/designer/studio/window/studio_window_env.h"

namespace orva::test {
namespace {

QString u(const char* text) { return QString::fromUtf8(text); }

std::string read_text(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

class FakeSimulators : public ProcessFactory {
public:
    QProcess* create(QObject* parent) override {
        auto* process = new QProcess(parent);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORVA_FAKE_SIM_RECORD"), record);
        env.insert(QStringLiteral("ORVA_FAKE_SIM_MODE"), mode);
        process->setProcessEnvironment(env);
        last = process;
        return process;
    }
    QString record;
    QString mode;
    QPointer<QProcess> last;
};

class StudioSimulation : public StudioWindowTest {
protected:
    StudioSimulation() {
        // An application root of this test's own, holding the fake as the simulator.
        const QString root = QString::fromStdString(sim_root_.path());
        QFile::link(QStringLiteral(ORVA_SOURCE_ROOT "/assets"), root + "/assets");
        QDir().mkpath(root + "/plugins/widgets");
        program_ = root + "/ORVA_HMI_Simulator";
        QFile::copy(QStringLiteral(ORVA_FAKE_SIMULATOR), program_);
        QFile(program_).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        set_executable_dir_for_tests(u8(root));
        fakes_.record = QString::fromStdString(sim_root_.file("record.txt"));
        set_process_factory(&fakes_);
    }
    ~StudioSimulation() override { set_process_factory(nullptr); }

    std::unique_ptr<StudioWindow> saved_window() {
        auto window = make_window();
        window->project->name = "Planta Norte";
        window->project->save(app_root_.file("planta.ruzi"));
        return window;
    }
    QStringList record_lines() {
        EXPECT_TRUE(wait_until([&] { return QFile::exists(fakes_.record); }));
        QFile file(fakes_.record);
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    TempDir sim_root_;
    QString program_;
    FakeSimulators fakes_;
};

TEST_F(StudioSimulation, OfflineStartsWithItsArgumentsAndStopsQuietly) {
    auto window = saved_window();
    window->show();
    window->toggle_offline_simulation();
    ASSERT_NE(window->simulator_process, nullptr) << (prompts.calls.empty() ? "" : prompts.calls.back().text.toStdString());
    const QString snapshot = window->_simulation_snapshot_path();
    EXPECT_EQ(window->simulator_snapshot, snapshot);
    EXPECT_EQ(record_lines(), (QStringList{u("cwd=") + QFileInfo(QString::fromStdString(sim_root_.path())).canonicalFilePath(),
                                           QStringLiteral("--project"), snapshot, QStringLiteral("--screen"),
                                           QStringLiteral("Principal")}));
    EXPECT_EQ(parse_json(read_text(u8(fakes_.record) + ".snapshot")), window->project->to_dict());
    struct stat folder {};
    ASSERT_EQ(::lstat(QFile::encodeName(QFileInfo(snapshot).path()).constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_TRUE(window->test_mode);
    EXPECT_EQ(window->simulation_mode, "offline");
    EXPECT_EQ(window->offline_sim_btn->text(), u("■ Cerrar Offline"));
    EXPECT_EQ(window->offline_sim_btn->objectName(), QStringLiteral("stopButton"));
    EXPECT_FALSE(window->online_sim_btn->isEnabled());
    EXPECT_EQ(window->mode_label->text(), u("● SIMULADOR OFFLINE"));
    EXPECT_EQ(window->mode_label->styleSheet(), QStringLiteral("color:#40a9e8; font-weight:800; padding-right:12px;"));

    // Shift+F5 asks before switching; No leaves it running.
    prompts.answer_question = false;
    window->toggle_online_simulation();
    ASSERT_EQ(prompts.calls.size(), 1u);
    EXPECT_EQ(prompts.calls[0].title, u("Cambiar simulación"));
    EXPECT_EQ(prompts.calls[0].text, u("Ya existe una simulación OFFLINE abierta.\n\n¿Cerrar esa ventana e iniciar "
                                       "simulación ONLINE?"));
    EXPECT_EQ(window->simulation_mode, "offline");

    const QPointer<QProcess> child = window->simulator_process;
    window->toggle_offline_simulation();
    EXPECT_EQ(window->simulator_process, nullptr);
    EXPECT_FALSE(window->test_mode);
    EXPECT_FALSE(QFile::exists(snapshot));
    EXPECT_EQ(window->offline_sim_btn->text(), u("Sim Offline"));
    EXPECT_EQ(window->offline_sim_btn->objectName(), QStringLiteral("primaryButton"));
    EXPECT_TRUE(window->online_sim_btn->isEnabled());
    EXPECT_EQ(window->mode_label->text(), u("● EDICIÓN"));
    EXPECT_TRUE(wait_until([&] { return child.isNull(); }));  // deleteLater ran, late signals delivered
    EXPECT_EQ(prompts.calls.size(), 1u);
}

TEST_F(StudioSimulation, ChildThatEndsAtOnceAndChildDeafToTerminate) {
    auto window = saved_window();
    fakes_.mode = QStringLiteral("exit1");
    window->toggle_offline_simulation();
    ASSERT_TRUE(wait_until([&] { return window->simulator_process == nullptr; }));
    EXPECT_FALSE(window->test_mode);
    EXPECT_FALSE(QFile::exists(window->_simulation_snapshot_path()));
    EXPECT_TRUE(prompts.calls.empty());

    // A child that dies on its own: one box, one reset (its end and its error both arrive).
    QFile::remove(fakes_.record);
    fakes_.mode.clear();
    window->toggle_offline_simulation();
    record_lines();
    const QPointer<QProcess> dying = window->simulator_process;
    ::kill(static_cast<pid_t>(dying->processId()), SIGKILL);
    // Until the object is gone: every report it had to give has arrived.
    ASSERT_TRUE(wait_until([&] { return dying.isNull(); }));
    ASSERT_EQ(prompts.calls.size(), 1u);
    EXPECT_EQ(prompts.calls[0].kind, u("critical"));
    EXPECT_EQ(prompts.calls[0].title, u("ORVA HMI Simulator"));
    EXPECT_TRUE(prompts.calls[0].text.startsWith(u("La ventana de simulación terminó con un error:\n\n")));
    EXPECT_EQ(window->mode_label->text(), u("● EDICIÓN"));
    prompts.calls.clear();

    QFile::remove(fakes_.record);
    fakes_.mode = QStringLiteral("deaf");
    window->toggle_offline_simulation();
    record_lines();  // running, SIGTERM ignored from here
    const long long pid = window->simulator_process->processId();
    window->stop_simulation();
    EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0);  // ended and reaped
    EXPECT_EQ(window->simulator_process, nullptr);
    EXPECT_TRUE(prompts.calls.empty());
}

TEST_F(StudioSimulation, OnlineQuestionsAndRefusals) {
    auto window = saved_window();
    prompts.answer_question = false;
    window->toggle_online_simulation();
    ASSERT_EQ(prompts.calls.size(), 1u);
    EXPECT_EQ(prompts.calls[0].title, u("Simular Online — conexión real"));
    prompts.answer_question = true;
    // Only a SIM device and a disabled one: refused before anything is saved.
    DeviceConfig off;
    off.driver = "MODBUS_TCP";
    off.enabled = false;
    off.params = Json{{"host", "127.0.0.1"}};
    window->project->add_device(DeviceConfig());
    window->project->add_device(off);
    const QString document = qs(*window->project->current_file);
    const auto before = QFileInfo(document).lastModified();
    window->toggle_online_simulation();
    ASSERT_EQ(prompts.calls.size(), 3u);
    EXPECT_EQ(prompts.calls[2].title, u("Simular Online"));
    EXPECT_EQ(prompts.calls[2].text, u("El proyecto no tiene ningún dispositivo industrial habilitado.\n\n"
                                       "Configura primero Comunicación → Dispositivos / Drivers."));
    EXPECT_EQ(QFileInfo(document).lastModified(), before);
    EXPECT_EQ(window->simulator_process, nullptr);

    // Online with an industrial device: "--online" on the command line and the online lamp.
    std::vector<std::string> ids;
    for (const auto& entry : window->project->devices) ids.push_back(entry.first);
    for (const std::string& id : ids) window->project->remove_device(id);
    DeviceConfig plc = off;
    plc.enabled = true;
    window->project->add_device(plc);
    prompts.calls.clear();
    window->toggle_online_simulation();
    ASSERT_NE(window->simulator_process, nullptr) << (prompts.calls.empty() ? "" : prompts.calls.back().text.toStdString());
    EXPECT_EQ(record_lines().last(), QStringLiteral("--online"));
    EXPECT_EQ(window->mode_label->text(), u("● SIMULADOR ONLINE REAL"));
    EXPECT_EQ(window->online_sim_btn->text(), u("■ Cerrar Online"));
    window->stop_simulation();
}

TEST_F(StudioSimulation, RefusalsLeaveTheWindowAtRest) {
    {
        // Compile errors.
        auto window = saved_window();
        DeviceConfig broken;
        broken.driver = "MODBUS_TCP";
        window->project->add_device(broken);
        window->toggle_offline_simulation();
        ASSERT_FALSE(prompts.calls.empty());
        EXPECT_EQ(prompts.calls.back().title, u("Simulación bloqueada"));
        EXPECT_EQ(window->simulator_process, nullptr);
    }
    prompts.calls.clear();
    {
        // Never saved: no document is written, a forced recovery record keeps the project.
        auto window = make_window();
        window->toggle_offline_simulation();
        EXPECT_TRUE(prompts.calls.empty());
        EXPECT_FALSE(window->project->current_file.has_value());
        EXPECT_TRUE(QFile::exists(window->recovery->latest_file));
        EXPECT_NE(window->simulator_process, nullptr);
        window->stop_simulation();
    }
    prompts.calls.clear();
    {
        // Missing program: the box names the expected path; no snapshot is left.
        auto window = saved_window();
        QFile::remove(program_);
        window->toggle_offline_simulation();
        ASSERT_EQ(prompts.calls.size(), 1u);
        EXPECT_EQ(prompts.calls[0].kind, u("critical"));
        EXPECT_EQ(prompts.calls[0].text, u("No se encontró ORVA_HMI_Simulator.exe ni el simulador fuente:\n") + program_);
        EXPECT_FALSE(QFile::exists(window->_simulation_snapshot_path()));
        EXPECT_EQ(window->simulation_mode, "");
    }
}

TEST_F(StudioSimulation, PlantedLinkAtTheSnapshotNameIsReplacedNotFollowed) {
    auto window = saved_window();
    const QString snapshot = window->_simulation_snapshot_path();
    QDir().mkpath(QFileInfo(snapshot).path());
    const QString victim = QString::fromStdString(sim_root_.file("victim.txt"));
    {
        QFile file(victim);
        file.open(QIODevice::WriteOnly);
        file.write("intacto");
    }
    QFile::remove(snapshot);
    ASSERT_TRUE(QFile::link(victim, snapshot));
    ::chmod(QFile::encodeName(QFileInfo(snapshot).path()).constData(), 0755);
    window->toggle_offline_simulation();
    ASSERT_NE(window->simulator_process, nullptr);
    EXPECT_EQ(read_text(u8(victim)), "intacto");
    EXPECT_FALSE(QFileInfo(snapshot).isSymLink());
    struct stat folder {};
    ::lstat(QFile::encodeName(QFileInfo(snapshot).path()).constData(), &folder);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    window->stop_simulation();
    EXPECT_FALSE(QFile::exists(snapshot));
    EXPECT_EQ(read_text(u8(victim)), "intacto");
}

}  // namespace
}  // namespace orva::test
