// StudioWindow: the engineering commands: compile (F7) with its lamp and the compiler dock,
// publishing one runtime package, engineering Online inside the studio (F6) with its lamps,
// and the communication dialogs that run with the studio's communication stopped.
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcessEnvironment>
#include <QStatusBar>
#include <QStyle>
#include <QToolButton>

#include "comm/communication_manager.h"
#include "comm/ui/communication_panel.h"
#include "comm/ui/device_dialogs.h"
#include "comm/ui/kepware_explorer_dialog.h"
#include "comm/ui/s7_scanner_dialog.h"
#include "comm/ui/tag_browser_dialog.h"
#include "compiler/project_compiler.h"
#include "compiler/ui/compiler_panel.h"
#include "core/base/log.h"
#include "core/base/strings.h"
#include "core/base/version.h"
#include "core/hmi_project.h"
#include "designer/dialogs/ui_prompts.h"
#include "designer/hmi_scene.h"
#include "designer/panels/project_tree_panel.h"
#include "designer/panels/tag_manager_panel.h"
#include "designer/studio/dock_manager.h"
#include "designer/studio/studio_dialogs.h"
#include "designer/studio/studio_window.h"
#include "stage4/stage4_services.h"
#include "stage7/model/release_settings.h"
#include "stage7/runtime_package.h"
#include "stage7/ui/publish_dialog.h"

namespace orva {

namespace {

// Literals with accents or symbols such as "●" go through here, so their bytes are read as UTF-8.
QString u(const char* text) { return QString::fromUtf8(text); }

constexpr int COMPILE_STATUS_MS = 6000;
constexpr int PUBLISH_STATUS_MS = 7000;

// The colour goes straight into a Qt style sheet, so it must be plain ASCII text that a style
// sheet accepts, such as "#55c982".
void set_compile_lamp(QLabel* lamp, const QString& text, const char* color) {
    lamp->setText(text);
    lamp->setStyleSheet(QStringLiteral("color:%1; font-weight:700; padding-right:12px;").arg(QLatin1String(color)));
}

// Qt does not apply style sheet rules again when a widget's object name changes. Removing and
// reapplying the style makes selectors on the new name take effect.
void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// The driver name must match exactly, including case; one such device is enough, and a project
// without devices gives false.
bool has_device(const HmiProject& project, const char* driver) {
    for (const auto& entry : project.devices)
        if (entry.second.driver == driver) return true;
    return false;
}

}  // namespace

// ---- compile ---------------------------------------------------------------------------------

QString StudioWindow::_compile_output_dir() const {
    // A saved project gets its reports beside it: D:/plant/line1 gives D:/plant/build. An unsaved
    // one uses ORVA_HMI_Studio/build under LOCALAPPDATA, or under the temporary folder when that
    // variable is empty or unset.
    if (project->current_file) return QFileInfo(qs(*project->current_file)).absoluteDir().filePath(QStringLiteral("build"));
    QString base = QProcessEnvironment::systemEnvironment().value(QStringLiteral("LOCALAPPDATA"));
    if (base.isEmpty()) base = QDir::tempPath();
    return QDir(base).filePath(QStringLiteral("ORVA_HMI_Studio/build"));
}

// Returns no value only when compiling or writing the reports throws. A project with errors still
// gives a result, so callers must check first that there is one and then its errors().
std::optional<CompileResult> StudioWindow::compile_project(bool, bool show_message) {
    // The compiler reads *project, so the screen being edited is saved first.
    save_current_screen();
    CompileResult result;
    Json files;
    try {
        ProjectCompiler compiler = ProjectCompiler::from_project(*project);
        result = compiler.compile();
        // Inside the same try on purpose: if the reports cannot be written, the caller gets no
        // result even though the compilation itself finished.
        files = compiler.write_reports(result, u8(_compile_output_dir()), true);
    } catch (const std::exception& e) {
        // Never read as "no errors": the caller stops here.
        logger_->error(std::string("Compilar: ") + e.what());
        ui_prompts().critical(this, u("Compilar"), u("No se pudo compilar el proyecto:\n\n") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
    compiler_panel->set_result(result, files);
    // Errors bring the compiler dock forward even when the caller asked for no message; warnings
    // alone do so only when show_message is set.
    if (show_message || result.errors() > 0) {
        dock_manager->reveal(QStringLiteral("compiler"));
        if (compiler_dock) compiler_dock->raise();
    }
    // Errors take precedence over warnings: 2 errors and 5 warnings show "● 2 ERROR(ES)", and the
    // warnings are not counted in the lamp.
    if (result.errors() > 0) {
        set_compile_lamp(compile_label, u("● %1 ERROR(ES)").arg(result.errors()), "#ff5b5b");
        statusBar()->showMessage(u("Compilación detenida: corrige los errores."), COMPILE_STATUS_MS);
    } else if (result.warnings() > 0) {
        set_compile_lamp(compile_label, u("● OK + %1 AVISO(S)").arg(result.warnings()), "#f0b64a");
        statusBar()->showMessage(u("Compilación correcta con advertencias."), COMPILE_STATUS_MS);
    } else {
        set_compile_lamp(compile_label, u("● COMPILADO"), "#55c982");
        statusBar()->showMessage(u("Compilación correcta."), COMPILE_STATUS_MS);
    }
    return result;
}

// ---- publish ---------------------------------------------------------------------------------

void StudioWindow::prepare_runtime_deployment() { publish_runtime_package(); }

// Works in stages: compile, confirm, ask for the package details, store them in the project, save
// it, build the package and show a summary. Every return before the release settings are assigned
// leaves them as they were.
void StudioWindow::publish_runtime_package() {
    save_current_screen();
    const std::optional<CompileResult> result = compile_project(false, false);
    // No message is needed here, since compile_project() has already shown the failure.
    if (!result) return;
    if (result->errors() > 0) {
        ui_prompts().critical(this, u("Publicación detenida"),
                              u("F7 encontró errores. Corrígelos antes de publicar para Runtime."));
        dock_manager->reveal(QStringLiteral("compiler"));
        return;
    }
    // The question appears only when there are warnings; declining it stops before the dialog is
    // built.
    if (result->warnings() > 0 &&
        !ui_prompts().question(this, u("Compilación con avisos"),
                               u("F7 terminó con %1 aviso(s). ¿Publicar igualmente?").arg(result->warnings())))
        return;

    PublishRuntimeDialog dialog(*project, this);
    if (studio_dialogs().run(QStringLiteral("PublishRuntimeDialog"), dialog) != QDialog::Accepted) return;
    const Json values = dialog.values();
    QString destination = qs(values["destination"].get<std::string>());
    if (destination.isEmpty()) {
        ui_prompts().warning(this, u("Publicar"), u("Selecciona el archivo .orvarun de destino."));
        return;
    }
    // A bare name (the dialog's default) goes beside the project document, else the home
    // folder; never the working directory.
    if (QFileInfo(destination).isRelative()) {
        // For example, "line.orvarun" with the project in D:/plant becomes D:/plant/line.orvarun.
        // An absolute path skips this block unchanged.
        const QDir base = project->current_file ? QFileInfo(qs(*project->current_file)).absoluteDir() : QDir::home();
        destination = base.absoluteFilePath(destination);
    }

    // Starts from the settings already stored, so those the dialog does not offer are kept. The
    // dialog's "target" is stored under the name "publish_target".
    Json release = normalize_release_settings(project->release_settings);
    release["package_version"] = values["package_version"];
    release["publisher"] = values["publisher"];
    release["release_notes"] = values["release_notes"];
    release["publish_target"] = values["target"];
    project->release_settings = release;

    // A project that has no file yet is not saved here. A failed save only warns: the build goes
    // on from the project in memory, and dirty keeps its value because it is cleared only after
    // save() returns.
    if (project->current_file) {
        try {
            project->save(*project->current_file);
            dirty = false;
            update_title();
        } catch (const std::exception& e) {
            ui_prompts().warning(this, u("Guardar RUZI"),
                                 u("No se pudo guardar la fuente antes de publicar: ") + QString::fromUtf8(e.what()));
        }
    }

    // Declared outside the try so the summary can read it; a failed build returns before that. The
    // release settings stored above stay in the project even then.
    BuildResult built;
    try {
        BuildOptions options;
        options.product_version = product_version_part();
        options.package_version = values["package_version"].get<std::string>();
        options.notes = values["release_notes"].get<std::string>();
        options.publisher = values["publisher"].get<std::string>();
        options.target = values["target"].get<std::string>();
        built = build_runtime_package(*project, u8(destination), options);
    } catch (const std::exception& e) {
        ui_prompts().critical(this, u("Publicación Runtime"), QString::fromUtf8(e.what()));
        return;
    }
    project_tree->rebuild(*project);
    const Json& manifest = built.manifest;
    // Turns a manifest entry into display text: strings come without quotes, other values as JSON,
    // so a tag_count of 12 reads "12". Missing or null entries give an empty string.
    const auto text = [&](const char* key) {
        const auto it = manifest.find(key);
        if (it == manifest.end() || it->is_null()) return QString();
        return it->is_string() ? qs(it->get<std::string>()) : qs(it->dump());
    };
    QString target = text("target").toUpper();
    if (target.isEmpty()) target = QStringLiteral("WINDOWS");
    // Stays false unless "compatibility" is an object holding a boolean true, so a missing or odd
    // entry shows REVISAR, not APTA.
    bool can_publish = false;
    if (const auto it = manifest.find("compatibility"); it != manifest.end() && it->is_object()) {
        const auto flag = it->find("can_publish");
        can_publish = flag != it->end() && flag->is_boolean() && flag->get<bool>();
    }
    const bool signed_package = manifest.contains("package_signature_b64");
    statusBar()->showMessage(u("Paquete Runtime publicado: ") + qs(values["target"].get<std::string>()), PUBLISH_STATUS_MS);
    QStringList lines;
    lines << u("Archivo para entregar al PC destino:") << qs(built.path) << QString()
          << u("TAGs del proyecto: ") + text("tag_count") << u("Pantallas: ") + text("screen_count")
          << u("Versión paquete: ") + text("package_version") << u("Destino: ") + target
          << u("Compatibilidad: ") + (can_publish ? u("APTA") : u("REVISAR"))
          << u("Firma servidor: ") + (signed_package ? u("SÍ") : u("NO (desarrollo)")) << QString()
          << u("En el PC destino sólo se instala ORVA HMI Runtime y se abre este .orvarun.");
    ui_prompts().information(this, u("Paquete Runtime listo"), lines.join('\n'));
}

// ---- Online ----------------------------------------------------------------------------------

void StudioWindow::toggle_online() {
    // Asks the communication manager itself rather than a flag of the window, so the command
    // follows the actual state.
    if (comm->running())
        stop_online();
    else
        start_online();
}

// Each check returns before the scene is switched to runtime mode, so a refused start leaves it as
// it was. Simulation, however, is stopped first and stays stopped whatever the checks decide.
void StudioWindow::start_online() {
    stop_simulation();
    const std::optional<CompileResult> result = compile_project(false, false);
    if (!result) return;
    if (result->errors() > 0) {
        ui_prompts().warning(this, u("Online bloqueado"),
                             u("El proyecto tiene errores de compilación. Corrígelos antes de ir Online."));
        return;
    }
    if (project->devices.empty()) {
        ui_prompts().information(this, u("Online"),
                                 u("No hay dispositivos configurados. Agrega uno desde Comunicación → Dispositivos."));
        return;
    }
    save_current_screen();
    scene->set_runtime_mode(true);
    dock_manager->reveal(QStringLiteral("communication"));
    // The stage4 services are started before communication, and stop_online() takes them down in
    // the reverse order.
    stage4->start();
    comm->start();
}

void StudioWindow::stop_online() {
    comm->stop();
    // While test_mode is set, only communication stops; the stage4 services and the scene's
    // runtime mode stay on for it.
    if (!test_mode) {
        stage4->stop();
        scene->set_runtime_mode(false);
    }
}

void StudioWindow::_online_state_changed(bool running) {
    if (running) {
        online_btn->setText(u("Online activo"));
        // The object name selects the button's style sheet rule, which is why repolish() has to
        // run once the name has been set.
        online_btn->setObjectName(QStringLiteral("stopButton"));
        set_lamp(comm_label, u("● ONLINE"), "#45d27a");
        set_lamp(mode_label, u("● OPERACIÓN ONLINE"), "#45d27a");
    } else {
        online_btn->setText(u("Online F6"));
        online_btn->setObjectName(QStringLiteral("primaryButton"));
        set_lamp(comm_label, u("● OFFLINE"), "#d5a13d");
        // During test mode the mode lamp is left alone, because the scene has not gone back to
        // editing.
        if (!test_mode) set_lamp(mode_label, u("● EDICIÓN"), "#40a9e8");
    }
    repolish(online_btn);
}

// ---- communication dialogs -------------------------------------------------------------------

namespace {

// Stops the studio's communication for a dialog's life and starts it again afterwards.
class CommPause {
public:
    // Remembers whether communication was running when the pause began. The destructor restarts it
    // only in that case, so a studio that was offline stays offline after the dialog.
    explicit CommPause(CommunicationManager* comm) : comm_(comm), was_running_(comm->running()) {
        if (was_running_) comm_->stop();
    }
    ~CommPause() {
        if (!was_running_) return;
        // Destructors are noexcept by default, so an exception leaving this one would end the
        // program; a failed restart therefore leaves communication stopped.
        try {
            comm_->start();
        } catch (...) {
        }
    }
    // A copy would run the destructor a second time and start communication twice.
    CommPause(const CommPause&) = delete;
    CommPause& operator=(const CommPause&) = delete;

private:
    // Not owned; it has to outlive the pause.
    CommunicationManager* comm_;
    bool was_running_;
};

}  // namespace

void StudioWindow::open_device_manager() {
    {
        // Declared before the dialog, so it is destroyed after it: communication restarts only
        // once the dialog is gone. The inner block ends before the panels are rebuilt, so they are
        // rebuilt after the restart.
        CommPause pause(comm);
        DeviceManagerDialog dialog(project, comm, this);
        // Edits are reported while the dialog is still open, so the value returned by run() is not
        // needed.
        connect(&dialog, &DeviceManagerDialog::changed, this, [this] { _communication_configuration_changed(); });
        studio_dialogs().run(QStringLiteral("DeviceManagerDialog"), dialog);
    }
    communication_panel->rebuild();
    tag_manager->rebuild();
}

void StudioWindow::open_tag_browser() {
    // Checked before CommPause is created, so a refusal does not interrupt running communication.
    if (project->devices.empty()) {
        ui_prompts().information(this, u("Tag Browser"),
                                 u("Primero agrega un dispositivo en Comunicación → Dispositivos."));
        return;
    }
    {
        CommPause pause(comm);
        TagBrowserDialog dialog(project, tags, comm, this);
        // The project becomes dirty only when tags are actually imported; the number that the
        // signal carries is not used.
        connect(&dialog, &TagBrowserDialog::tags_imported, this, [this](int) { mark_dirty(); });
        studio_dialogs().run(QStringLiteral("TagBrowserDialog"), dialog);
    }
    tag_manager->rebuild();
}

void StudioWindow::open_s7_active_scanner() {
    // Any other device is not enough here, unlike for the tag browser, which accepts a project
    // with at least one device of whatever driver.
    if (!has_device(*project, "SIEMENS_S7")) {
        ui_prompts().information(this, u("Explorador Activo S7-200"),
                                 u("Primero crea un dispositivo con driver Siemens S7 directo en Comunicación → "
                                   "Dispositivos / Drivers."));
        return;
    }
    {
        CommPause pause(comm);
        S7ActiveScannerDialog dialog(project, tags, this);
        connect(&dialog, &S7ActiveScannerDialog::tags_imported, this, [this](int) { mark_dirty(); });
        studio_dialogs().run(QStringLiteral("S7ActiveScannerDialog"), dialog);
    }
    tag_manager->rebuild();
    project_tree->rebuild(*project);
}

void StudioWindow::open_kepware_native_explorer() {
    // Follows the same steps as the S7 scanner with another driver, and likewise refuses before
    // communication is paused.
    if (!has_device(*project, "KEPWARE_NATIVE")) {
        ui_prompts().information(this, u("Kepware Native"),
                                 u("Primero crea un dispositivo con driver 'Kepware nativo (drivers + proyecto)' en "
                                   "Comunicación → Dispositivos / Drivers."));
        return;
    }
    {
        CommPause pause(comm);
        KepwareNativeExplorerDialog dialog(project, tags, comm, this);
        connect(&dialog, &KepwareNativeExplorerDialog::tags_imported, this, [this](int) { mark_dirty(); });
        studio_dialogs().run(QStringLiteral("KepwareNativeExplorerDialog"), dialog);
    }
    tag_manager->rebuild();
    project_tree->rebuild(*project);
}

// Creates no CommPause, so communication carries on, or stays stopped, while the dialog is open.
void StudioWindow::open_diagnostics() {
    DiagnosticsDialog dialog(project, comm, tags, this);
    studio_dialogs().run(QStringLiteral("DiagnosticsDialog"), dialog);
}

// Refreshes the three views after each change reported by the device manager. This is where the
// project tree is rebuilt for that dialog, since open_device_manager() rebuilds only the other two
// when it closes.
void StudioWindow::_communication_configuration_changed() {
    mark_dirty();
    project_tree->rebuild(*project);
    tag_manager->rebuild();
    communication_panel->rebuild();
}

}  // namespace orva
