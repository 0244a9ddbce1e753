// The engineering commands of the studio window with the real compiler, package builder,
// communication manager and runtime program (offscreen, own data root):
// - StudioCompile: clean, warnings, errors -> lamp, status, dock; a compile whose reports
//   cannot be written is blocked (box "Compilar", lamp unchanged) and so are publish, Online
//   and simulation;
// - StudioPublish: errors, warnings x Yes/No, an empty destination; an unsaved project is
//   built from memory and nothing saved; a saved one is saved first with the release
//   settings; the package unzipped; the real runtime installs it and beats on "Principal";
// - StudioOnline: F6 on a Modbus TCP device on 127.0.0.1 (lamps, button, runtime-mode scene,
//   communication dock) and off; no device refused; SIM only starts with no worker; the
//   device manager while Online stops communication and restarts it with the new devices.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QToolButton>

#include "comm/communication_manager.h"
#include "comm/ui/device_dialogs.h"
#include "compiler/ui/compiler_panel.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/hmi_scene.h"
#include "designer/studio/dock_manager.h"
#include "stage7/runtime_package.h"
#include "stage7/ui/publish_dialog.h"
#include "tests/comm/drivers/modbus_test_peer.h"
#include "tests/designer/studio/window/studio_window_env.h"
#include "tests/support/modbus_device.h"
#include "tests/designer/studio/window/runtime_package_run.h"

namespace orva::test {
namespace {

// The expected texts contain accents, arrows and the lamp's bullet; they are decoded as UTF-8 so
// that they compare equal to the window's strings.
QString u(const char* text) { return QString::fromUtf8(text); }

// A device with a driver, its parameters and defaults for the rest. The tests use what the
// compiler makes of it without parameters: MODBUS_TCP gives one error, PLUGIN_X one warning, and
// SIM lets Online start.
DeviceConfig device_with(const char* driver, Json params = Json::object()) {
    DeviceConfig device;
    device.driver = driver;
    device.params = std::move(params);
    return device;
}

// Shared by the compile, publish and online tests through three aliases, which only change the
// suite name in the test report.
class StudioEngineering : public StudioWindowTest {
protected:
    // Fills the project model directly, with no dialogs. The fixed name matters because report
    // files are named after it. With saved, the project is also written to planta.ruzi under the
    // test's own root; otherwise it has no file yet.
    std::unique_ptr<StudioWindow> window_on(const std::vector<DeviceConfig>& devices, bool saved = false) {
        auto window = make_window();
        window->project->name = "Planta Norte";
        for (const DeviceConfig& device : devices) window->project->add_device(device);
        if (saved) {
            const QString path = QString::fromStdString(app_root_.file("planta.ruzi"));
            window->project->save(u8(path));
        }
        return window;
    }
    // Answers the publish dialog with `destination` (and the other fields as they open).
    void publish_to(const QString& destination, const QString& version = QStringLiteral("2.0.0")) {
        // The handler runs later, when the publish command opens its dialog, so it captures both
        // strings by value; references to the parameters would be dangling by then. It stays
        // registered until another handler for the same dialog replaces it.
        dialogs.on(QStringLiteral("PublishRuntimeDialog"), [destination, version](QDialog& dialog) {
            auto& publish = static_cast<PublishRuntimeDialog&>(dialog);
            publish.output_edit->setText(destination);
            publish.version_edit->setText(version);
            publish.notes_edit->setPlainText(QStringLiteral("Primera entrega"));
            return int(QDialog::Accepted);
        });
    }
};

using StudioCompile = StudioEngineering;
using StudioPublish = StudioEngineering;
using StudioOnline = StudioEngineering;

// Compiles one project per outcome and compares the returned result with what the window shows.
// The dock should open by itself for errors only, and for each outcome when the command is run
// with its default arguments.
TEST_F(StudioCompile, LampStatusAndDockForEachOutcome) {
    struct Row {
        const char* name;
        std::vector<DeviceConfig> devices;
        const char* lamp;
        const char* color;
        const char* status;
        bool dock_without_message;
    };
    // No device compiles clean, a driver the compiler does not know gives a warning, and a Modbus
    // device without parameters gives an error.
    const std::vector<Row> rows = {
        {"clean", {}, "● COMPILADO", "#55c982", "Compilación correcta.", false},
        {"warnings", {device_with("PLUGIN_X")}, "● OK + 1 AVISO(S)", "#f0b64a", "Compilación correcta con advertencias.", false},
        {"errors", {device_with("MODBUS_TCP")}, "● 1 ERROR(ES)", "#ff5b5b", "Compilación detenida: corrige los errores.", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto window = window_on(row.devices);
        // isVisible() is false for a dock inside a hidden window, so without show() the dock
        // checks could not tell the rows apart.
        window->show();
        // Hidden first, so that a visible dock afterwards was opened by the compilation.
        window->compiler_dock->hide();
        const auto result = window->compile_project(false, false);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(window->compile_label->text(), u(row.lamp));
        EXPECT_EQ(window->compile_label->styleSheet(),
                  QStringLiteral("color:%1; font-weight:700; padding-right:12px;").arg(QLatin1String(row.color)));
        EXPECT_EQ(window->statusBar()->currentMessage(), u(row.status));
        EXPECT_EQ(window->compiler_dock->isVisible(), row.dock_without_message);
        // The panel has to hold the same result that the caller received, not one from an earlier
        // run.
        ASSERT_TRUE(window->compiler_panel->result().has_value());
        EXPECT_EQ(window->compiler_panel->result()->errors(), result->errors());
        // Unsaved: the reports go to LOCALAPPDATA/ORVA_HMI_Studio/build.
        EXPECT_EQ(window->_compile_output_dir(),
                  qs(std::getenv("LOCALAPPDATA")) + QStringLiteral("/ORVA_HMI_Studio/build"));
        // The space in "Planta Norte" becomes an underscore in the file name.
        EXPECT_TRUE(QFile::exists(window->_compile_output_dir() + "/Planta_Norte_compile_report.json"));
        // F7 (show_message) always reveals the dock.
        window->compiler_dock->hide();
        window->compile_project();
        EXPECT_TRUE(window->compiler_dock->isVisible());
    }
    // Outcomes are told through the lamp, the status bar and the dock; not even errors open a box.
    EXPECT_TRUE(prompts.calls.empty());
}

// Four commands depend on a compilation, so one that cannot write its reports must stop them too.
// The device has valid settings, which leaves the reports as the reason for the refusal.
TEST_F(StudioCompile, UnwritableReportsBlockCompilePublishOnlineAndSimulation) {
    auto window = window_on({loopback_modbus_device(1)}, true);
    // The build folder is a file: write_reports raises.
    QFile blocker(window->_compile_output_dir());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A marker text: if it is still there after the failed compilation, the status bar was not
    // touched.
    window->statusBar()->showMessage(QStringLiteral("antes"));
    const QString lamp = window->compile_label->text();
    EXPECT_FALSE(window->compile_project().has_value());
    ASSERT_EQ(prompts.calls.size(), 1u);
    EXPECT_EQ(prompts.calls[0].kind, u("critical"));
    EXPECT_EQ(prompts.calls[0].title, u("Compilar"));
    EXPECT_EQ(window->compile_label->text(), lamp);
    EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("antes"));
    // The panel stays empty, so a failed run cannot be taken for a finished one.
    EXPECT_FALSE(window->compiler_panel->result().has_value());

    const QString package = QString::fromStdString(app_root_.file("blocked.orvarun"));
    // Gives the dialog a usable answer. If the publish command got that far, a package would
    // appear, so the missing file and the empty list of dialogs show that it stopped earlier.
    publish_to(package);
    window->publish_runtime_package();
    window->start_online();
    window->start_simulation("offline");
    // One "Compilar" box each, nothing else: no package, no communication, no child.
    ASSERT_EQ(prompts.calls.size(), 4u);
    for (const auto& call : prompts.calls) EXPECT_EQ(call.title, u("Compilar"));
    EXPECT_TRUE(dialogs.runs.isEmpty());
    EXPECT_FALSE(QFile::exists(package));
    EXPECT_FALSE(window->comm->running());
    // The simulator program was not started either, as its process is created after the
    // compilation.
    EXPECT_EQ(window->simulator_process, nullptr);
}

// Three windows, one for each reason to stop. They share the fixture's prompts and dialogs, so the
// recorded boxes are cleared between blocks to let each one count from zero.
TEST_F(StudioPublish, ErrorsWarningsAndAnEmptyDestinationStop) {
    const QString package = QString::fromStdString(app_root_.file("x.orvarun"));
    // Registered once for the first two blocks; the third replaces it with a blank destination.
    publish_to(package);
    {
        auto window = window_on({device_with("MODBUS_TCP")});
        window->show();
        window->publish_runtime_package();
        ASSERT_EQ(prompts.calls.size(), 1u);
        EXPECT_EQ(prompts.calls[0].kind, u("critical"));
        EXPECT_EQ(prompts.calls[0].title, u("Publicación detenida"));
        EXPECT_EQ(prompts.calls[0].text, u("F7 encontró errores. Corrígelos antes de publicar para Runtime."));
        EXPECT_TRUE(window->compiler_dock->isVisible());
    }
    prompts.calls.clear();
    {
        auto window = window_on({device_with("PLUGIN_X")});
        // Answering No ends the command before its dialog opens, so there is no file and no
        // recorded dialog.
        prompts.answer_question = false;
        window->publish_runtime_package();
        ASSERT_EQ(prompts.calls.size(), 1u);
        EXPECT_EQ(prompts.calls[0].title, u("Compilación con avisos"));
        EXPECT_EQ(prompts.calls[0].text, u("F7 terminó con 1 aviso(s). ¿Publicar igualmente?"));
        EXPECT_TRUE(dialogs.runs.isEmpty());
        EXPECT_FALSE(QFile::exists(package));
        // The same window is asked again, now with Yes. The dialog list then has exactly one
        // entry, which confirms that the first attempt did not open it.
        prompts.answer_question = true;
        window->publish_runtime_package();
        EXPECT_EQ(dialogs.runs, QStringList{QStringLiteral("PublishRuntimeDialog")});
        EXPECT_TRUE(QFile::exists(package));
        EXPECT_EQ(prompts.calls.back().title, u("Paquete Runtime listo"));
    }
    prompts.calls.clear();
    {
        auto window = window_on({});
        dialogs.on(QStringLiteral("PublishRuntimeDialog"), [](QDialog& dialog) {
            // Spaces count as no destination, although the dialog itself was accepted.
            static_cast<PublishRuntimeDialog&>(dialog).output_edit->setText(QStringLiteral("  "));
            return int(QDialog::Accepted);
        });
        window->publish_runtime_package();
        ASSERT_EQ(prompts.calls.size(), 1u);
        EXPECT_EQ(prompts.calls[0].kind, u("warning"));
        EXPECT_EQ(prompts.calls[0].title, u("Publicar"));
        EXPECT_EQ(prompts.calls[0].text, u("Selecciona el archivo .orvarun de destino."));
        // The release settings must not change when publishing stops at the destination check.
        EXPECT_TRUE(window->project->release_settings.value("publish_target", "").empty());
        // Cancelling the dialog is silent: the count stays at the 1 box from the blank
        // destination.
        dialogs.reject(QStringLiteral("PublishRuntimeDialog"));
        window->publish_runtime_package();
        EXPECT_EQ(prompts.calls.size(), 1u);
    }
}

// Publishing must not force a save on a project without a file: the package comes from memory, the
// project stays dirty and no .ruzi file appears in the home folder.
TEST_F(StudioPublish, UnsavedProjectIsBuiltFromMemoryAndNothingSaved) {
    auto window = window_on({});
    // This screen exists in memory only. Together with the screen of a new project it gives the
    // screen_count of 2 read from the package below.
    window->project->add_screen("Alarmas");
    window->mark_dirty();
    // A bare name goes to the home folder of a project never saved.
    publish_to(QStringLiteral("Planta.orvarun"));
    window->publish_runtime_package();
    const QString package = QDir::home().filePath(QStringLiteral("Planta.orvarun"));
    ASSERT_TRUE(QFile::exists(package)) << prompts.calls.back().text.toStdString();
    EXPECT_FALSE(window->project->current_file.has_value());
    EXPECT_TRUE(window->dirty);
    EXPECT_TRUE(QDir::home().entryList({QStringLiteral("*.ruzi")}).isEmpty());
    // The package is opened again and its manifest read, so the checks rest on the written file
    // and not on the window's state.
    const InspectResult inspected = inspect_runtime_package(u8(package));
    EXPECT_EQ(inspected.manifest["screen_count"], 2);
    EXPECT_EQ(inspected.manifest["package_version"], "2.0.0");
    // The dialog's values stay in the project in memory, ready to be written at its first save.
    EXPECT_EQ(window->project->release_settings["package_version"], "2.0.0");
    EXPECT_EQ(window->project->release_settings["publish_target"], "windows");
}

// The whole route on the example project: open, change, publish with the dialog's defaults, read
// the saved document and the package back, then let the runtime program install it.
TEST_F(StudioPublish, SavedExampleGivesAPackageTheRuntimeInstallsAndShows) {
    auto window = make_window();
    const QString example = example_copy();
    ASSERT_TRUE(window->open_project_path(example));
    // Without a pending change the clean state checked after publishing would prove nothing about
    // the save.
    window->mark_dirty();
    // The dialog's default (a bare name) goes beside the project document.
    dialogs.on(QStringLiteral("PublishRuntimeDialog"), [](QDialog& dialog) {
        // The publisher is the only field filled in; the destination and the version stay as the
        // dialog proposes them, hence "1.0.0" in the final box.
        auto& publish = static_cast<PublishRuntimeDialog&>(dialog);
        publish.publisher_edit->setText(QStringLiteral("Planta Norte S.A."));
        return int(QDialog::Accepted);
    });
    prompts.answer_question = true;  // warnings, if any
    window->publish_runtime_package();
    ASSERT_FALSE(prompts.calls.empty());
    const auto& box = prompts.calls.back();
    ASSERT_EQ(box.title, u("Paquete Runtime listo")) << box.text.toStdString();
    // The name comes from the dialog's own function, so the test follows its naming rule; what is
    // checked here is the folder, which is that of the project document.
    const QString expected_file = PublishRuntimeDialog::default_file_name(qs(window->project->name));
    const QString package = QFileInfo(example).absoluteDir().filePath(expected_file);
    ASSERT_TRUE(QFile::exists(package));
    EXPECT_FALSE(window->dirty);
    // Saved first, with the release settings.
    QFile saved_file(example);
    // Read from disk and not from window->project: the settings could be right in memory and
    // missing from the document.
    ASSERT_TRUE(saved_file.open(QIODevice::ReadOnly));
    const Json saved = parse_json(saved_file.readAll().toStdString());
    EXPECT_EQ(saved["stage7"]["release"]["publisher"], "Planta Norte S.A.") << saved["stage7"].dump();
    EXPECT_EQ(saved["stage7"]["release"]["publish_target"], "windows");

    const InspectResult inspected = inspect_runtime_package(u8(package));
    const Json& manifest = inspected.manifest;
    EXPECT_EQ(manifest["studio_version"], "7.6.21");
    EXPECT_EQ(manifest["target"], "windows");
    // No signature entry in the manifest goes with the "Firma servidor: NO" line in the box.
    EXPECT_FALSE(manifest.contains("package_signature_b64"));
    // Both counts are compared with the open project, and the box text below is built from the
    // manifest, so window, package and message must agree.
    EXPECT_EQ(manifest["tag_count"], runtime_tag_count(*window->project));
    EXPECT_EQ(manifest["screen_count"], std::int64_t(window->project->screens.size()));
    // The complete text in order, with the two blank lines: a line added to the message must be
    // added here too.
    const QStringList expected_lines{u("Archivo para entregar al PC destino:"),
                                     package,
                                     QString(),
                                     u("TAGs del proyecto: %1").arg(manifest["tag_count"].get<std::int64_t>()),
                                     u("Pantallas: %1").arg(manifest["screen_count"].get<std::int64_t>()),
                                     u("Versión paquete: 1.0.0"),
                                     u("Destino: WINDOWS"),
                                     u("Compatibilidad: APTA"),
                                     u("Firma servidor: NO (desarrollo)"),
                                     QString(),
                                     u("En el PC destino sólo se instala ORVA HMI Runtime y se abre este .orvarun.")};
    EXPECT_EQ(box.text.split('\n'), expected_lines);
    EXPECT_EQ(window->statusBar()->currentMessage(), u("Paquete Runtime publicado: windows"));

    // The real runtime, on a data root of its own, installs the package and shows "Principal".
    const RuntimeRun run = run_runtime_on_package(package, "Principal");
    // The log is attached to the failure because the runtime is a separate program and its own
    // output is the best hint about what went wrong.
    EXPECT_TRUE(run.beat_on_start_screen) << run.log;
    // Must be an object before the lookup by key below, so a missing state ends the test here.
    ASSERT_TRUE(run.active_state.is_object()) << run.log;
    // The same package_id means that the active package is the one just published.
    EXPECT_EQ(run.active_state["manifest"].value("package_id", ""), manifest["package_id"].get<std::string>())
        << run.active_state.dump();
}

// Turns Online on and off through the real F6 action against a local server and checks that the
// window changes in full and then returns to editing.
TEST_F(StudioOnline, F6OnAModbusDeviceAndOff) {
    // Declared before the window, so it is destroyed after it: the server outlives the
    // communication that uses it.
    ModbusTestServer plc;
    auto window = window_on({loopback_modbus_device(plc.port())});
    // Bound to the device by its id, DEV_MB, and to a register address, which gives the worker
    // something to read.
    window->tags->add("Nivel", "HR:0", "INT", "MODBUS_TCP", 0, "Nivel", "DEV_MB");
    window->show();
    // Triggers the action itself instead of calling the window's method, so the link between the
    // two is tested as well.
    QAction* f6 = window->findChild<QAction*>("online_f6_action");
    ASSERT_NE(f6, nullptr);
    f6->trigger();
    ASSERT_TRUE(window->comm->running());
    EXPECT_EQ(window->comm->worker_ids(), std::vector<std::string>{"DEV_MB"});
    EXPECT_EQ(window->online_btn->text(), u("Online activo"));
    // The object name changes with the state along with the text; a Qt style sheet can select on
    // it.
    EXPECT_EQ(window->online_btn->objectName(), QStringLiteral("stopButton"));
    EXPECT_EQ(window->comm_label->text(), u("● ONLINE"));
    EXPECT_EQ(window->mode_label->text(), u("● OPERACIÓN ONLINE"));
    EXPECT_TRUE(window->scene->runtime_mode);
    EXPECT_TRUE(window->comm_dock->isVisible());
    // running() says that communication was started, not that the device was reached. Requests
    // arrive some time later, so the server's counter is polled.
    EXPECT_TRUE(wait_until([&] { return plc.requests() > 0; }));
    // The same action stops what it started, so each lamp and button checked above must go back to
    // its editing state.
    f6->trigger();
    EXPECT_FALSE(window->comm->running());
    EXPECT_EQ(window->online_btn->text(), u("Online F6"));
    EXPECT_EQ(window->online_btn->objectName(), QStringLiteral("primaryButton"));
    EXPECT_EQ(window->comm_label->text(), u("● OFFLINE"));
    EXPECT_EQ(window->mode_label->text(), u("● EDICIÓN"));
    EXPECT_FALSE(window->scene->runtime_mode);
    EXPECT_TRUE(prompts.calls.empty());
}

// Three projects for the checks before going Online: no device, a device with compile errors and a
// simulated one. The first two are refused with boxes of different titles.
TEST_F(StudioOnline, NoDeviceIsRefusedAndSimOnlyRunsNoWorker) {
    {
        auto window = window_on({});
        window->toggle_online();
        EXPECT_FALSE(window->comm->running());
        ASSERT_EQ(prompts.calls.size(), 1u);
        EXPECT_EQ(prompts.calls[0].title, u("Online"));
        EXPECT_EQ(prompts.calls[0].text,
                  u("No hay dispositivos configurados. Agrega uno desde Comunicación → Dispositivos."));
    }
    prompts.calls.clear();
    {
        // There is a device this time, so the refusal comes from the compilation.
        auto window = window_on({device_with("MODBUS_TCP")});
        window->toggle_online();
        EXPECT_FALSE(window->comm->running());
        ASSERT_EQ(prompts.calls.size(), 1u);
        EXPECT_EQ(prompts.calls[0].title, u("Online bloqueado"));
        EXPECT_EQ(prompts.calls[0].text,
                  u("El proyecto tiene errores de compilación. Corrígelos antes de ir Online."));
    }
    prompts.calls.clear();
    {
        auto window = window_on({device_with("SIM")});
        window->toggle_online();
        EXPECT_TRUE(window->comm->running());
        // Communication counts as running although it has no worker, since a SIM device has
        // nothing to connect to. Code that needs a worker cannot rely on running() alone.
        EXPECT_TRUE(window->comm->worker_ids().empty());
        EXPECT_TRUE(prompts.calls.empty());
        window->stop_online();
    }
}

// Devices may change in the manager, so communication has to be down while it is open and come
// back with the new list. Two servers make the old and the new device distinguishable.
TEST_F(StudioOnline, DeviceManagerWhileOnlineRestartsWithTheNewDevices) {
    ModbusTestServer first;
    ModbusTestServer second;
    auto window = window_on({loopback_modbus_device(first.port())});
    window->tags->add("Nivel", "HR:0", "INT", "MODBUS_TCP", 0, "Nivel", "DEV_MB");
    window->start_online();
    ASSERT_TRUE(window->comm->running());
    bool stopped_during_dialog = false;
    // Captures by reference: the handler runs inside open_device_manager, while the window, the
    // servers and the flag are still in scope.
    dialogs.on(QStringLiteral("DeviceManagerDialog"), [&](QDialog& dialog) {
        stopped_during_dialog = !window->comm->running();
        window->project->add_device(loopback_modbus_device(second.port(), 50, 100, 0.2, "DEV_MB2"));
        window->tags->add("Caudal", "HR:1", "INT", "MODBUS_TCP", 0, "Caudal", "DEV_MB2");
        // The devices were added directly to the project, so the dialog's signal has to be sent by
        // hand to tell the window that something changed.
        Q_EMIT static_cast<DeviceManagerDialog&>(dialog).changed();
        return int(QDialog::Accepted);
    });
    // Reset just before the command, so that the flag seen afterwards comes from the dialog.
    window->dirty = false;
    window->open_device_manager();
    EXPECT_TRUE(stopped_during_dialog);
    EXPECT_TRUE(window->dirty);
    ASSERT_TRUE(window->comm->running());
    // DEV_MB is back and DEV_MB2 is new: the workers were built again from the current project.
    EXPECT_EQ(window->comm->worker_ids(), (std::vector<std::string>{"DEV_MB", "DEV_MB2"}));
    // A listed worker might still be idle; a request at the second server shows that the new
    // device is really polled.
    EXPECT_TRUE(wait_until([&] { return second.requests() > 0; }));
    window->stop_online();
}

// The device tools need something to work on. With an empty project each of the three commands
// shows one box and opens no dialog.
TEST_F(StudioOnline, DialogPreconditions) {
    auto window = window_on({});
    window->open_tag_browser();
    window->open_s7_active_scanner();
    window->open_kepware_native_explorer();
    ASSERT_EQ(prompts.calls.size(), 3u);
    EXPECT_EQ(prompts.calls[0].title, u("Tag Browser"));
    EXPECT_EQ(prompts.calls[0].text, u("Primero agrega un dispositivo en Comunicación → Dispositivos."));
    EXPECT_EQ(prompts.calls[1].title, u("Explorador Activo S7-200"));
    EXPECT_EQ(prompts.calls[2].title, u("Kepware Native"));
    EXPECT_TRUE(dialogs.runs.isEmpty());
    // With an S7 device in the project the scanner gets past its check.
    window->project->add_device(device_with("SIEMENS_S7", Json{{"host", "127.0.0.1"}}));
    // Both dialogs are rejected at once: it matters that they open, and in which order, not what
    // is done in them.
    dialogs.reject(QStringLiteral("S7ActiveScannerDialog"));
    dialogs.reject(QStringLiteral("DiagnosticsDialog"));
    window->open_s7_active_scanner();
    window->open_diagnostics();
    EXPECT_EQ(dialogs.runs, (QStringList{QStringLiteral("S7ActiveScannerDialog"), QStringLiteral("DiagnosticsDialog")}));
}

}  // namespace
}  // namespace orva::test
