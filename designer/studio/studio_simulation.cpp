// StudioWindow: the simulator child. It runs a snapshot of the project, offline (tags simulated
// locally) or online (the project's real drivers), in the sibling program ORVA_HMI_Simulator.
//
// Snapshot: <temp>/ORVA_HMI_Studio/simulation/simulation_<pid>.ruzi, the project's to_dict as
// UTF-8 JSON, 2-space indent, non-ASCII as is. It holds the project's credentials, so the
// folder is 0700 and must be a real folder owned by the user, and the file is written to a
// fresh temporary name and renamed over the snapshot name (a planted link is replaced, never
// followed). It is removed when the child ends and when the start fails.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QStatusBar>
#include <QStyle>
#include <QTemporaryFile>
#include <QToolButton>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "comm/communication_manager.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/json.h"
#include "core/base/resource_paths.h"
#include "core/base/strings.h"
#include "core/hmi_project.h"
#include "designer/dialogs/ui_prompts.h"
#include "designer/studio/process_factory.h"
#include "designer/studio/studio_window.h"

namespace orva {

namespace {

// Runs at most one simulator child at a time and keeps the toolbar, lamp and mode in step with it.
// start_simulation passes its checks in order (confirmation, compilation, save), then writes the
// snapshot and starts the process; a refusal at any check leaves no child and no file. However the
// child ends, by request, by itself or by error, control reaches _reset_simulation_ui, which drops
// the process, deletes the snapshot and restores the buttons. simulation_stopping_ separates a
// requested stop from an unexpected end.
QString u(const char* text) { return QString::fromUtf8(text); }

constexpr int SIM_STATUS_MS = 7000;
constexpr int START_WAIT_MS = 5000;
// These waits block the window. A stop can take up to 2500 + 1000 = 3500 ms, when the child
// ignores the polite request and must be killed.
constexpr int TERMINATE_WAIT_MS = 2500;
constexpr int KILL_WAIT_MS = 1000;

QString mode_word(const std::string& mode) { return mode == "online" ? u("ONLINE") : u("OFFLINE"); }

void restyle(QToolButton* button, const QString& text, const char* object_name, bool enabled) {
    button->setText(text);
    button->setObjectName(QLatin1String(object_name));
    button->setEnabled(enabled);
    // Style sheet rules that select by object name are not evaluated again when the name changes;
    // unpolish and polish force it.
    button->style()->unpolish(button);
    button->style()->polish(button);
    button->update();
}

QString simulator_program() {
#ifdef _WIN32
    return qs(executable_sibling("ORVA_HMI_Simulator.exe"));
#else
    return qs(executable_sibling("ORVA_HMI_Simulator"));
#endif
}

// The snapshot folder, created 0700; refused when it is a link, not a folder or not the user's.
void ensure_private_folder(const QString& folder) {
    // Only the parents are made here, with default permissions. The last level is left to mkdir,
    // which sets 0700 from the moment it exists.
    QDir().mkpath(QFileInfo(folder).path());
    const QByteArray path = QFile::encodeName(folder);
    // An existing entry is accepted for now; the checks below decide whether it can be used.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        throw IoError("No se pudo crear " + u8(folder) + ": " + std::strerror(errno));
    struct stat info {};
    // lstat describes a link itself instead of its target, so a link to a folder fails the
    // directory test.
    if (::lstat(path.constData(), &info) != 0) throw IoError("No se pudo leer " + u8(folder) + ": " + std::strerror(errno));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        throw IoError("La carpeta " + u8(folder) + " no es una carpeta propia del usuario.");
    // A folder of the user's with wider permissions, such as 0755, is tightened instead of
    // refused.
    if ((info.st_mode & 0777) != 0700 && ::chmod(path.constData(), 0700) != 0)
        throw IoError("No se pudo proteger " + u8(folder) + ": " + std::strerror(errno));
}

void write_snapshot(const QString& path, const std::string& text) {
    ensure_private_folder(QFileInfo(path).path());
    // Created in the destination folder because rename() can't cross file systems.
    QTemporaryFile temp(QFileInfo(path).path() + QStringLiteral("/.simulation_XXXXXX.tmp"));
    if (!temp.open()) throw IoError("No se pudo crear el archivo temporal: " + u8(temp.errorString()));
    // Both a short write and a failed flush count as errors. Until setAutoRemove(false), leaving
    // by exception deletes the temporary file.
    if (temp.write(text.data(), qint64(text.size())) != qint64(text.size()) || !temp.flush())
        throw IoError("No se pudo escribir " + u8(temp.fileName()) + ": " + u8(temp.errorString()));
    temp.close();
    // rename() replaces whatever sits at the name (a planted link included) without following it.
    if (std::rename(QFile::encodeName(temp.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        throw IoError("No se pudo escribir " + u8(path) + ": " + std::strerror(errno));
    // The file now lives under its final name, so the temporary object has nothing left to delete.
    temp.setAutoRemove(false);
}

}  // namespace

// The process id keeps two running studios from overwriting or deleting each other's snapshot.
QString StudioWindow::_simulation_snapshot_path() const {
    return QDir(QDir::tempPath())
        .filePath(QStringLiteral("ORVA_HMI_Studio/simulation/simulation_%1.ruzi").arg(QCoreApplication::applicationPid()));
}

void StudioWindow::toggle_offline_simulation() { _toggle_simulation("offline"); }
void StudioWindow::toggle_online_simulation() { _toggle_simulation("online"); }
void StudioWindow::toggle_test() { toggle_offline_simulation(); }

// The same mode again means stop. The other mode asks first, then replaces the child, and
// declining keeps the running one. With no child it simply starts.
void StudioWindow::_toggle_simulation(const std::string& mode) {
    if (simulator_process && simulator_process->state() != QProcess::NotRunning) {
        if (simulation_mode == mode) {
            stop_simulation();
            return;
        }
        if (!ui_prompts().question(this, u("Cambiar simulación"),
                                   u("Ya existe una simulación %1 abierta.\n\n¿Cerrar esa ventana e iniciar simulación %2?")
                                       .arg(mode_word(simulation_mode), mode_word(mode))))
            return;
        // Must finish before the start: both modes share simulator_process, simulator_snapshot and
        // even the snapshot's path.
        stop_simulation();
    }
    start_simulation(mode);
}

// Each early return before the process is created leaves simulator_process and simulation_mode
// unchanged.
void StudioWindow::start_simulation(const std::string& mode) {
    if (mode != "offline" && mode != "online") {
        ui_prompts().warning(this, u("Simulación"), u("Modo de simulación inválido."));
        return;
    }
    const bool online = mode == "online";
    if (online) {
        if (!ui_prompts().question(this, u("Simular Online — conexión real"),
                                   u("SIMULAR ONLINE utiliza los drivers industriales reales del proyecto.\n\n"
                                     "Botones, macros y escrituras HMI pueden escribir físicamente en el PLC o "
                                     "equipo conectado.\n\n¿Deseas continuar?")))
            return;
        bool industrial = false;
        // One enabled device with a driver other than "SIM" is enough. A project with only
        // disabled or "SIM" devices is turned away from online mode.
        for (const auto& entry : project->devices)
            if (truthy(Json(entry.second.enabled)) && entry.second.driver != "SIM") industrial = true;
        if (!industrial) {
            ui_prompts().information(this, u("Simular Online"),
                                     u("El proyecto no tiene ningún dispositivo industrial habilitado.\n\n"
                                       "Configura primero Comunicación → Dispositivos / Drivers."));
            return;
        }
        if (comm->running()) {
            if (!ui_prompts().question(this, u("Simular Online"),
                                       u("El Studio está Online mediante F6.\n\nPara evitar dos clientes de ingeniería "
                                         "sobre el mismo PLC, ORVA detendrá el Online del Studio antes de abrir el "
                                         "simulador Online.\n\n¿Continuar?")))
                return;
            stop_online();
        }
    }
    const std::optional<CompileResult> result = compile_project(false, false);
    // No result ends the start without a message from here; a result with errors is explained
    // below. Warnings alone don't block.
    if (!result) return;
    if (result->errors() > 0) {
        ui_prompts().warning(this, u("Simulación bloqueada"),
                             u("El proyecto tiene errores de compilación. Corrígelos antes de abrir el simulador."));
        return;
    }
    // Also writes the canvas into the project's rows, so to_dict() below includes the latest
    // edits.
    if (!_save_before_simulation()) return;

    const QString snapshot = _simulation_snapshot_path();
    try {
        write_snapshot(snapshot, pretty_json(project->to_dict()));
    } catch (const std::exception& e) {
        ui_prompts().critical(this, u("Simulación"),
                              u("No se pudo crear el snapshot temporal:\n\n") + QString::fromUtf8(e.what()));
        return;
    }
    const QString program = simulator_program();
    // False for a missing file as well as for one without execute permission. The snapshot is
    // removed here because no child has been tied to it yet.
    if (!QFileInfo(program).isExecutable()) {
        QFile::remove(snapshot);
        ui_prompts().critical(this, u("Simulación"),
                              u("No se encontró ORVA_HMI_Simulator.exe ni el simulador fuente:\n") + program);
        return;
    }

    QProcess* process = process_factory().create(this);
    process->setProgram(program);
    QStringList args{QStringLiteral("--project"), snapshot, QStringLiteral("--screen"), qs(current_screen)};
    if (online) args << QStringLiteral("--online");
    process->setArguments(args);
    process->setWorkingDirectory(qs(application_root()));
    // The captured pointer is only compared, never followed. Once the member is cleared or names a
    // newer child, a late signal from the old one is ignored.
    connect(process, &QProcess::finished, this, [this, process](int code, QProcess::ExitStatus status) {
        if (process == simulator_process) _simulation_finished(code, int(status));
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (process == simulator_process) _simulation_error(int(error));
    });
    // Assigned before start(), so the slots recognise the child and the reset knows which snapshot
    // to delete.
    simulator_process = process;
    simulator_snapshot = snapshot;
    simulation_mode = mode;
    simulation_stopping_ = false;
    // A failure to start is told once, by the box below.
    const QSignalBlocker quiet(process);
    process->start();
    if (!process->waitForStarted(START_WAIT_MS)) {
        // Read before the kill, which can replace the reason for the failed start with its own.
        const QString error = process->errorString();
        process->kill();
        // Lets the killed child finish before its QProcess is scheduled for deletion, in case it
        // started after the time-out.
        process->waitForFinished(KILL_WAIT_MS);
        simulator_process = nullptr;
        process->deleteLater();
        simulation_mode.clear();
        QFile::remove(snapshot);
        simulator_snapshot.clear();
        ui_prompts().critical(this, u("Simulación"), u("El simulador no pudo iniciar.\n\n") + error);
        return;
    }
    // Set only after a confirmed start. From now until the reset, recovery writes that aren't
    // forced are skipped.
    test_mode = true;
    if (online) {
        // The active mode's button becomes the stop button, and the other one is disabled until
        // the reset.
        restyle(online_sim_btn, u("■ Cerrar Online"), "stopButton", true);
        restyle(offline_sim_btn, u("Sim Offline"), "primaryButton", false);
        set_lamp(mode_label, u("● SIMULADOR ONLINE REAL"), "#4bd27b", 800);
        statusBar()->showMessage(u("Simulación ONLINE abierta en ventana independiente. Los TAGs industriales usan los "
                                   "drivers reales."),
                                 SIM_STATUS_MS);
    } else {
        restyle(offline_sim_btn, u("■ Cerrar Offline"), "stopButton", true);
        restyle(online_sim_btn, u("Sim Online"), "runButton", false);
        set_lamp(mode_label, u("● SIMULADOR OFFLINE"), "#40a9e8", 800);
        statusBar()->showMessage(u("Simulación OFFLINE abierta en ventana independiente. No existe comunicación con "
                                   "PLC."),
                                 SIM_STATUS_MS);
    }
}

void StudioWindow::stop_simulation() {
    // While stopping, the child's own end and error reports are left to the reset below
    // (waitForFinished reports a time-out and the kill a crash).
    if (QProcess* process = simulator_process; process && process->state() != QProcess::NotRunning) {
        // Raised before terminate(), because the waits below can deliver the child's signals while
        // this method is still running.
        simulation_stopping_ = true;
        process->terminate();
        if (!process->waitForFinished(TERMINATE_WAIT_MS)) {
            process->kill();
            process->waitForFinished(KILL_WAIT_MS);
        }
    }
    // Runs even when no child was found, which brings buttons, lamp and snapshot back to the idle
    // state in any case.
    _reset_simulation_ui();
}

// The exit code and status play no part: any unrequested end just returns the window to editing.
void StudioWindow::_simulation_finished(int, int) {
    if (!simulation_stopping_) _reset_simulation_ui();
}

void StudioWindow::_simulation_error(int error) {
    // A stop the studio asked for ends in a "crash" report: not an error for the user.
    if (simulation_stopping_) return;
    // Taken before the reset, which clears simulator_process and with it the access to the error
    // text.
    QString detail = simulator_process ? simulator_process->errorString() : QString();
    if (detail.isEmpty()) detail = u("Código de error %1").arg(error);
    // Done before the box opens, so the window is already back in editing while the message waits
    // for an answer.
    _reset_simulation_ui();
    ui_prompts().critical(this, u("ORVA HMI Simulator"), u("La ventana de simulación terminó con un error:\n\n") + detail);
}

void StudioWindow::_reset_simulation_ui() {
    // Idempotent: a child's end and its error report may both arrive.
    test_mode = false;
    if (simulator_process) {
        QProcess* process = simulator_process;
        // Cleared before anything else happens to the process, so a second report finds no child.
        simulator_process = nullptr;
        process->disconnect(this);
        // deleteLater instead of delete, because this can run inside a slot called by that very
        // process.
        process->deleteLater();
    }
    simulation_mode.clear();
    simulation_stopping_ = false;
    // The path is emptied after removal, so a repeated reset doesn't delete a file twice.
    if (!simulator_snapshot.isEmpty()) {
        QFile::remove(simulator_snapshot);
        simulator_snapshot.clear();
    }
    restyle(offline_sim_btn, u("Sim Offline"), "primaryButton", true);
    restyle(online_sim_btn, u("Sim Online"), "runButton", true);
    set_lamp(mode_label, u("● EDICIÓN"), "#40a9e8", 700);
}

}  // namespace orva
