// StudioWindow: the recovery writes (900 ms after the last edit, every 30 s while dirty, or
// forced), the status lamp, the Tools commands, the start-up offer, the deletion of the files
// this window owns, and the stop by signal (a forced write, then the shutdown without prompts).
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>

#include <csignal>
#include <exception>

#include "comm/communication_manager.h"
#include "core/base/durable_file.h"
#include "core/base/log.h"
#include "core/base/strings.h"
#include "core/hmi_project.h"
#include "designer/dialogs/ui_prompts.h"
#include "designer/studio/recovery_manager.h"
#include "designer/studio/shell_opener.h"
#include "designer/studio/studio_window.h"
#include "platform/process/stop_signals.h"

namespace orva {

namespace {

// Recovery copies are written, offered, restored and deleted here. Writes from the timers, the
// Tools command and a stop signal meet in _write_recovery_snapshot, which notes each written
// record in _recovery_records and marks the session as owner. A restored record joins the same
// set, so _delete_owned_recovery removes only what this window wrote or took over, while the two
// discard paths call clear() and then forget the set. A stop signal reaches the window through a
// descriptor watched by the event loop, and is answered with a forced write before the window
// closes.
QString u(const char* text) { return QString::fromUtf8(text); }

// Gives the fallback when the key is absent, holds something other than a string, or holds an
// empty string, so a damaged record still yields readable dialog text.
QString field(const Json& record, const char* key, const QString& fallback) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string() || it->get<std::string>().empty()) return fallback;
    return qs(it->get<std::string>());
}

}  // namespace

// Returns the written path, or an empty string both when the write is skipped and when it fails;
// callers can't tell the two apart. test_mode is set while a simulator runs, so timed writes pause
// then, and force overrides that test as well as the dirty one.
QString StudioWindow::_write_recovery_snapshot(bool force) {
    if (test_mode && !force) return {};
    if (!dirty && !force) return {};
    try {
        const QString path = recovery->save_window(*this);
        // Ownership is recorded only once save_window has returned. If it throws, the set and the
        // flag keep their former state and no unwritten record is claimed.
        _recovery_session_owned = true;
        _recovery_records.insert(recovery->last_written);
        set_lamp(autosave_label, u("● RECOVERY GUARDADO"), "#5fe097");
        // The window is the timer's context object, so a window destroyed within the 2.2 s is not
        // called back.
        QTimer::singleShot(2200, this, [this] { _reset_autosave_indicator(); });
        if (force) statusBar()->showMessage(u("Recuperación actualizada: %1").arg(path), 3500);
        return path;
    } catch (const std::exception& e) {
        // The exception ends here: timers call this method too, and nothing may be thrown through
        // Qt's event loop. The status bar is used instead of a box so that a failed timed write
        // doesn't interrupt the user.
        named_logger("Studio").error(std::string("Auto-guardado de recuperación falló: ") + e.what());
        statusBar()->showMessage(u("Auto-guardado de recuperación falló: %1").arg(QString::fromUtf8(e.what())), 6000);
        return {};
    }
}

void StudioWindow::_periodic_recovery_snapshot() {
    if (dirty) _write_recovery_snapshot();
}

void StudioWindow::_reset_autosave_indicator() { set_lamp(autosave_label, u("● RECOVERY ACTIVO"), "#65c6f4"); }

void StudioWindow::save_recovery_now() {
    // An empty path means the forced write failed and the status bar already says why, so no
    // second message follows.
    const QString path = _write_recovery_snapshot(true);
    if (!path.isEmpty())
        ui_prompts().information(this, u("Auto-guardado"), u("Se creó una copia de recuperación del proyecto.\n\n") + path);
}

// True only when a project was really restored. With interactive false no question is asked and a
// missing record stays unreported; a failed restore is shown in both modes.
bool StudioWindow::recover_latest_project(bool interactive) {
    const auto record = recovery->read_latest();
    if (!record) {
        if (interactive)
            ui_prompts().information(this, u("Recuperación"), u("No hay ningún auto-guardado pendiente de recuperación."));
        return false;
    }
    if (interactive) {
        const QString text = u("Se encontró una copia de recuperación.\n\nProyecto: %1\nAuto-guardado: %2\n"
                               "Archivo original: %3\n\n¿Recuperar esta versión?")
                                 .arg(field(*record, "project_name", u("Proyecto HMI")), field(*record, "saved_at", {}),
                                      field(*record, "source_file", u("Proyecto aún sin nombre")));
        // Index 0 is "Sí"; every other answer leaves the open project as it is.
        if (ui_prompts().choice(this, u("Recuperar proyecto"), text, {u("Sí"), u("No")}, 0) != 0) return false;
        if (dirty && !_confirm_replace_project()) return false;
    }
    // Comes after both questions, so declining leaves a running simulation or connection alone,
    // and before the restore, so neither keeps working while the project underneath is replaced.
    _stop_simulation_and_online();
    try {
        recovery->restore_into(*this, *record);
    } catch (const std::exception& e) {
        ui_prompts().critical(this, u("Recuperación"),
                              u("No se pudo recuperar el proyecto:\n\n") + QString::fromUtf8(e.what()));
        return false;
    }
    // The restored copy now belongs to this session, and _delete_owned_recovery will include it. A
    // record without a key can't be added to the set.
    _recovery_session_owned = true;
    if (const auto key = RecoveryManager::record_key(*record)) _recovery_records.insert(*key);
    statusBar()->showMessage(u("Proyecto recuperado. Revísalo y guárdalo para conservarlo."), 8000);
    return true;
}

void StudioWindow::open_recovery_folder() {
    try {
        // A failure here is only logged; the open below is still tried, and if that is refused too
        // the user at least gets the path to copy.
        ensure_private_dir(u8(recovery->folder));
    } catch (const std::exception& e) {
        logger_->error(std::string("Carpeta de recuperación: ") + e.what());
    }
    if (!shell_opener().open(QUrl::fromLocalFile(recovery->folder)))
        ui_prompts().information(this, u("Carpeta de recuperación"), recovery->folder);
}

void StudioWindow::clear_recovery_files() {
    if (!ui_prompts().question(this, u("Limpiar recuperación"),
                               u("¿Eliminar las copias de recuperación actuales?\n\n"
                                 "Esto no elimina el archivo .ruzi guardado.")))
        return;
    // Unlike clear_owned, this call is given no record keys. The flag and the set are emptied with
    // it so that a later _delete_owned_recovery finds nothing to do.
    recovery->clear();
    _recovery_session_owned = false;
    _recovery_records.clear();
    statusBar()->showMessage(u("Copias de recuperación eliminadas."), 4000);
}

// Does nothing when this window neither wrote nor restored a copy, which leaves records it does
// not own where they are.
void StudioWindow::_delete_owned_recovery() {
    if (!_recovery_session_owned) return;
    recovery->clear_owned(_recovery_records);
    _recovery_session_owned = false;
    _recovery_records.clear();
}

bool StudioWindow::offer_startup_recovery() {
    const auto record = recovery->read_latest();
    if (!record) return false;
    const QString text =
        u("ORVA HMI Zazovazir detectó una sesión que no terminó limpiamente.\n\nProyecto: %1\nAuto-guardado: %2\n"
          "Origen: %3\n\nPuedes recuperar exactamente el auto-guardado o descartarlo.")
            .arg(field(*record, "project_name", u("Proyecto HMI")), field(*record, "saved_at", {}),
                 field(*record, "source_file", u("Proyecto aún sin nombre")));
    const int answer = ui_prompts().choice(this, u("Recuperación automática"), text,
                                           {u("Recuperar proyecto"), u("Descartar recuperación"), u("Decidir después")}, 0);
    // The user has just agreed, so the restore runs without asking again. It reads the latest
    // record itself instead of receiving the one shown here.
    if (answer == 0) return recover_latest_project(false);
    // Only index 1 discards. "Decidir después" falls through and leaves the copies on disk.
    if (answer == 1) {
        recovery->clear();
        _recovery_session_owned = false;
        _recovery_records.clear();
    }
    return false;
}

// ---- stop by signal ------------------------------------------------------------------------------

void StudioWindow::install_stop_handlers() {
    // The flag is per process, not per window, and is set before the attempt: a failed
    // installation is not tried again.
    static bool installed = false;
    if (installed) return;
    installed = true;
    platform::install_stop_signals();
    platform::install_hangup_as_stop();
    const int fd = platform::stop_signal_fd();
    if (fd < 0) {
        logger_->error("No se pudo preparar la parada ordenada por señal.");
        return;
    }
    // As a child of the window the notifier dies with it. Its slot runs in the event loop, where
    // files and widgets may be used, which a signal handler must not do.
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        // Emptied first, because a descriptor left readable would make the notifier fire again and
        // again.
        platform::drain_stop_signal_fd();
        _stop_requested();
    });
}

void StudioWindow::_stop_requested() {
    if (shut_down_) return;
    logger_->info("Parada por señal: copia de recuperación y cierre sin preguntas");
    // The dirty test stands here because force skips the one inside the writer. Force itself is
    // needed so that a running simulator, which sets test_mode, doesn't suppress this last copy.
    if (dirty) _write_recovery_snapshot(true);
    // Set before close(), which delivers the close event at once and would otherwise find the flag
    // still off.
    _close_without_prompt = true;
    close();
    _shutdown();
    QCoreApplication::quit();
}

}  // namespace orva
