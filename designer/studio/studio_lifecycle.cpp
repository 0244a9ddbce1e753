// StudioWindow: the project's lifecycle. The unsaved-changes prompt, save and save as, open
// with the road through a validated backup, a new project from the wizard's values, the save
// before a simulation, the recent-project list, the welcome centre call and the close.
//
// Recent list: "startup/recent_projects" in the default settings store holds JSON text, a list
// of path strings (non-ASCII as is), newest first, at most 12.
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>

#include <exception>

#include "comm/communication_manager.h"
#include "comm/ui/communication_panel.h"
#include "core/base/clock.h"
#include "core/base/durable_file.h"
#include "core/base/log.h"
#include "core/base/strings.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/ui_prompts.h"
#include "designer/hmi_scene.h"
#include "designer/panels/project_tree_panel.h"
#include "designer/panels/tag_manager_panel.h"
#include "designer/studio/new_project_wizard.h"
#include "designer/studio/studio_dialogs.h"
#include "designer/studio/studio_window.h"
#include "designer/studio/welcome_center_dialog.h"

namespace orva {

namespace {

QString u(const char* text) { return QString::fromUtf8(text); }

constexpr int RECENT_LIMIT = 12;
const char* const RECENT_KEY = "startup/recent_projects";
const QString RUZI_FILTER = QStringLiteral("ORVA HMI (*.ruzi)");

// One form for every recent entry: trimmed, cleaned, in the platform's separators.
QString recent_form(const QString& path) { return QDir::toNativeSeparators(QDir::cleanPath(path.trimmed())); }

// The damaged document's copy name: "<document>.damaged-YYYYMMDDThhmmssZ".
std::string damaged_copy_path(const std::string& path) {
    std::string stamp = utc_now_iso_z();
    std::string compact;
    for (char c : stamp)
        if (c != '-' && c != ':') compact += c;
    return path + ".damaged-" + compact;
}

// After a save to `saved`: clean, remembered, the owned recovery files gone, the message.
void saved_to(StudioWindow& window, const QString& saved, const QString& message, int ms) {
    window.dirty = false;
    window._remember_project(saved);
    window._delete_owned_recovery();
    window.statusBar()->showMessage(message.arg(saved), ms);
    window.update_title();
}

}  // namespace

// ---- prompt -------------------------------------------------------------------------------------

bool StudioWindow::_confirm_replace_project() {
    if (!dirty) return true;
    const int answer = ui_prompts().choice(
        this, u("Cambios sin guardar"),
        u("El proyecto actual tiene cambios sin guardar.\n\n¿Qué deseas hacer antes de continuar?"),
        {u("Guardar"), u("No guardar"), u("Cancelar")}, 0);
    if (answer == 0) return _save_with_result();
    if (answer == 1) {
        _delete_owned_recovery();
        return true;
    }
    return false;
}

// ---- save ---------------------------------------------------------------------------------------

bool StudioWindow::save_project(bool save_as) { return _save_with_result(save_as); }

bool StudioWindow::_save_with_result(bool save_as) {
    save_current_screen();
    QString path = project->current_file ? qs(*project->current_file) : QString();
    if (save_as || path.isEmpty()) {
        path = ui_prompts().save_file(this, u("Guardar proyecto"), u("Proyecto.ruzi"), RUZI_FILTER);
        if (path.isEmpty()) return false;
    }
    QString saved;
    try {
        saved = qs(project->save(u8(path)));
    } catch (const std::exception& e) {
        logger_->error("Error al guardar " + u8(path) + ": " + e.what());
        ui_prompts().critical(this, u("Error al guardar"), QString::fromUtf8(e.what()));
        return false;
    }
    saved_to(*this, saved, u("Guardado: %1"), 5000);
    return true;
}

bool StudioWindow::_save_before_simulation() {
    save_current_screen();
    if (!project->current_file) return !_write_recovery_snapshot(true).isEmpty();
    QString saved;
    try {
        saved = qs(project->save(*project->current_file));
    } catch (const std::exception& e) {
        ui_prompts().critical(this, u("Auto-guardado de simulación"),
                              u("No se pudo guardar el proyecto antes de simular:\n\n") + QString::fromUtf8(e.what()));
        return false;
    }
    saved_to(*this, saved, u("Auto-guardado antes de simular: %1"), 3500);
    return true;
}

// ---- open ---------------------------------------------------------------------------------------

void StudioWindow::_stop_simulation_and_online() {
    stop_simulation();
    if (comm) comm->stop();
}

void StudioWindow::_show_replaced_project() {
    _reset_screen_tabs();
    project_tree->rebuild(*project);
    _undo_stacks.clear();
    undo_stack = nullptr;
    load_screen(current_screen);
    tag_manager->rebuild();
    communication_panel->rebuild();
    _stage4_reconfigure();
}

bool StudioWindow::open_project_path(const QString& path) {
    if (!_confirm_replace_project()) return false;
    _stop_simulation_and_online();
    const std::string target = u8(QFileInfo(path).absoluteFilePath());
    try {
        project->load(target);
    } catch (const std::exception& e) {
        logger_->error("No se pudo abrir " + target + ": " + e.what());
        if (!HmiProject::has_valid_backup(target)) {
            ui_prompts().critical(this, u("No se pudo abrir"), QString::fromUtf8(e.what()));
            return false;
        }
        const QString question = u("El archivo RUZI principal no se puede abrir.\n\n"
                                   "ORVA encontró una copia .ruzi.bak validada. ¿Deseas restaurarla ahora?\n\n"
                                   "Error original: ") +
                                 QString::fromUtf8(e.what());
        if (ui_prompts().choice(this, u("Proyecto dañado - respaldo disponible"), question, {u("Sí"), u("No")}, 0) != 0)
            return false;
        try {
            // The damaged document may hold the newest work: it is kept beside it first.
            const std::string kept = damaged_copy_path(target);
            durable_copy(target, kept, true);
            logger_->info("Documento dañado conservado como " + kept);
            HmiProject::restore_backup(target);
            project->load(target);
        } catch (const std::exception& again) {
            ui_prompts().critical(this, u("No se pudo recuperar el proyecto"), QString::fromUtf8(again.what()));
            return false;
        }
        ui_prompts().information(this, u("Proyecto recuperado"), u("Se restauró la última copia RUZI validada."));
    }
    current_screen = project->screens.empty() ? std::string("Principal") : project->screens.begin()->first;
    _show_replaced_project();
    dirty = false;
    update_title();
    reset_undo_history();
    _remember_project(qs(target));
    statusBar()->showMessage(u("Proyecto abierto: ") + path, 5000);
    return true;
}

// ---- new ----------------------------------------------------------------------------------------

void StudioWindow::_reset_blank_project() {
    _stop_simulation_and_online();
    test_mode = false;
    simulation_mode.clear();
    project->new_project();
    current_screen = project->screens.empty() ? std::string("Principal") : project->screens.begin()->first;
    scene->clear();
    _show_replaced_project();
    dirty = false;
    reset_undo_history();
}

bool StudioWindow::new_project() {
    if (!_confirm_replace_project()) return false;
    NewProjectWizard wizard(this);
    if (studio_dialogs().run(QStringLiteral("NewProjectWizard"), wizard) != QDialog::Accepted) return false;
    const Json values = wizard.values();
    const auto text = [&values](const char* key) { return values.value(key, std::string()); };

    _reset_blank_project();
    project->name = text("name");
    if (!project->metadata.is_object()) project->metadata = Json::object();
    for (const char* key : {"project_code", "company", "author", "description"}) project->metadata[key] = text(key);
    const Json width = values["screen_width"], height = values["screen_height"];
    project->set_target_size(width, height, true);

    // The first screen under the wizard's name, size and plain colour.
    Screen first = project->screens.empty() ? Screen("Principal") : project->screens.begin()->second;
    first.name = text("screen_name");
    first.width = width.get<std::int64_t>();
    first.height = height.get<std::int64_t>();
    first.background = text("background");
    first.background_mode = "color";
    first.background_color2 = text("background");
    OrderedMap<Screen> screens;
    screens.insert_or_assign(first.name, first);
    project->screens = std::move(screens);
    current_screen = first.name;
    _reset_screen_tabs();

    Json runtime = project->runtime_settings.is_object() ? project->runtime_settings : Json::object();
    runtime["startup_screen"] = first.name;
    runtime["fullscreen"] = values["runtime_fullscreen"];
    runtime["kiosk_mode"] = values["runtime_kiosk"];
    runtime["screen_index"] = values["runtime_monitor"];
    runtime["auto_start_online"] = values["auto_start_online"];
    runtime["simulation_mode"] = values["simulation_mode"];
    runtime["simulation_screen_index"] = values["simulation_monitor"];
    runtime["simulation_startup_screen"] = "current";
    runtime["simulation_show_tag_panel"] = values["simulation_show_tag_panel"];
    project->runtime_settings = runtime;
    if (!project->resources.is_object()) project->resources = Json::object();
    project->resources["new_project_wizard"] = Json{{"communication_hint", text("communication_hint")}};

    QString saved;
    try {
        saved = qs(project->save(text("save_path")));
    } catch (const std::exception& e) {
        // The blank project keeps the wizard's settings in memory, unsaved, with dirty clear.
        logger_->error(std::string("Nuevo proyecto sin guardar: ") + e.what());
        ui_prompts().critical(this, u("Nuevo proyecto"),
                              u("No se pudo guardar el proyecto nuevo:\n\n") + QString::fromUtf8(e.what()));
        return false;
    }
    _remember_project(saved);
    _show_replaced_project();
    dirty = false;
    reset_undo_history();
    update_title();
    statusBar()->showMessage(u("Proyecto creado: %1").arg(saved), 7000);
    if (values.value("open_tag_manager", false))
        QTimer::singleShot(100, this, [this] { run_command(u("Gestor de TAGs"), [this] { show_tag_manager(); }); });
    if (values.value("open_device_manager", false))
        QTimer::singleShot(150, this, [this] { run_command(u("Dispositivos"), [this] { open_device_manager(); }); });
    return true;
}

// ---- recent projects ----------------------------------------------------------------------------

std::vector<QString> StudioWindow::_recent_projects() const {
    std::vector<QString> out;
    Json list;
    try {
        list = parse_json(u8(QSettings().value(RECENT_KEY, QStringLiteral("[]")).toString()));
    } catch (const std::exception&) {
        return out;
    }
    if (!list.is_array()) return out;
    for (const Json& entry : list) {
        if (!entry.is_string()) continue;
        const QString path = recent_form(qs(entry.get<std::string>()));
        if (path.isEmpty() || path == QStringLiteral(".")) continue;
        if (std::find(out.begin(), out.end(), path) != out.end()) continue;
        out.push_back(path);
        if (int(out.size()) == RECENT_LIMIT) break;
    }
    return out;
}

void StudioWindow::_remember_project(const QString& path) {
    if (path.trimmed().isEmpty()) return;
    const QFileInfo info(path.trimmed());
    const QString canonical = info.canonicalFilePath();
    const QString resolved = recent_form(canonical.isEmpty() ? info.absoluteFilePath() : canonical);
    std::vector<QString> list = _recent_projects();
    list.erase(std::remove(list.begin(), list.end(), resolved), list.end());
    list.insert(list.begin(), resolved);
    Json stored = Json::array();
    for (std::size_t i = 0; i < list.size() && int(i) < RECENT_LIMIT; ++i) stored.push_back(u8(list[i]));
    JsonWriteOptions options;
    options.indent = -1;
    options.spaced = true;
    QSettings settings;
    settings.setValue(RECENT_KEY, qs(write_json(stored, options)));
    settings.sync();
}

// ---- welcome centre -----------------------------------------------------------------------------

void StudioWindow::show_welcome_center(bool force) {
    if (!force && !QSettings().value(QStringLiteral("startup/show_welcome"), true).toBool()) return;
    QStringList recent;
    for (const QString& path : _recent_projects()) recent << path;
    WelcomeCenterDialog dialog(recent, this);
    studio_dialogs().run(QStringLiteral("WelcomeCenterDialog"), dialog);
    if (dialog.choice == QStringLiteral("new"))
        new_project();
    else if (dialog.choice == QStringLiteral("open") && !dialog.selected_path.isEmpty())
        open_project_path(dialog.selected_path);
}

// ---- close --------------------------------------------------------------------------------------

void StudioWindow::closeEvent(QCloseEvent* event) {
    if (!_close_without_prompt) {
        if (dirty) {
            const int answer = ui_prompts().choice(
                this, u("Cerrar ORVA HMI Zazovazir"),
                u("Hay cambios sin guardar.\n\n¿Deseas guardar el proyecto antes de cerrar?"),
                {u("Guardar"), u("No guardar"), u("Cancelar")}, 0);
            if (answer != 0 && answer != 1) {
                event->ignore();
                return;
            }
            if (answer == 0 && !_save_with_result()) {
                event->ignore();
                return;
            }
            if (answer == 1) _delete_owned_recovery();
        } else {
            _delete_owned_recovery();
        }
    }
    // Shutdown: recovery timers, the layout, then communication, calculated tags, popups and
    // the data services (_shutdown, also run by the destructor).
    _clean_shutdown = true;
    autosave_debounce.stop();
    autosave_periodic.stop();
    if (!shut_down_) {
        try {
            _save_workspace_state();
        } catch (const std::exception& e) {
            logger_->error(std::string("Cierre (espacio de trabajo): ") + e.what());
        }
    }
    _shutdown();
    event->accept();
}

}  // namespace orva
