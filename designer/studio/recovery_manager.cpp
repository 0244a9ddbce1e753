// Recovery record ("latest.recovery.json", "previous.recovery.json"): one JSON object, UTF-8,
// two-space indent, non-ASCII characters as they are, one LF at the end, with these fields
// in this order:
//   format          "ORVA-HMI-ZAZOVAZIR-RECOVERY"
//   version         the whole number 1 (the text "1", true and 1.0 are refused)
//   saved_at        UTC time of the write, "YYYY-MM-DDThh:mm:ssZ"
//   project_name    the project's name
//   current_screen  the screen in the editor
//   source_file     the project document's path, "" for a project never saved
//   dirty           the window's unsaved-changes flag
//   pid             process id of the writing studio (which records a window owns)
//   project         the complete project document
// Both files are written like the document (temporary file beside the target, synced,
// renamed over it, under the folder's document write lock, which also clears the temporary
// files of a killed writer), mode 0600, in a folder of mode 0700: the record holds the whole
// project, credentials included.
#include "designer/studio/recovery_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <QThread>

#include <exception>
#include <memory>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/durable_file.h"
#include "core/base/errors.h"
#include "core/base/strings.h"
#include "core/document_write_guard.h"
#include "core/hmi_project.h"
#include "designer/studio/studio_window.h"

namespace orva {

namespace {

QString recovery_folder() {
    const QString local = qEnvironmentVariable("LOCALAPPDATA");
    const QString base = local.isEmpty() ? QDir::homePath() : local;
    return QDir(base).filePath(QStringLiteral("ORVA_HMI_Zazovazir/recovery"));
}

// The record of a file when it reads, parses and validates.
std::optional<Json> read_valid(const QString& path, std::string* text = nullptr) {
    const auto bytes = read_file_bytes(u8(path));
    if (!bytes) return std::nullopt;
    try {
        Json record = parse_json(*bytes);
        RecoveryManager::_validate_payload(record);
        if (text) *text = *bytes;
        return record;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Identity of a file's content as the file system tells it (device, inode, size, change time).
std::string file_identity(const QString& path) {
#ifndef _WIN32
    struct stat info {};
    if (::stat(u8(path).c_str(), &info) != 0) return {};
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) + ":" +
           std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
#else
    (void)path;
    return {};
#endif
}

}  // namespace

RecoveryManager::RecoveryManager()
    : folder(recovery_folder()),
      latest_file(QDir(folder).filePath(QStringLiteral("latest.recovery.json"))),
      backup_file(QDir(folder).filePath(QStringLiteral("previous.recovery.json"))) {
    try {
        make_folder();
    } catch (const std::exception&) {
        // Reported by the first write.
    }
}

void RecoveryManager::make_folder() const { ensure_private_dir(u8(folder)); }

const Json& RecoveryManager::_validate_payload(const Json& record) {
    if (!record.is_object() || !record.contains("format") || record["format"] != FORMAT)
        throw ValueError("Formato de recuperación no reconocido.");
    const auto version = record.find("version");
    if (version == record.end() || !version->is_number_integer() || *version != VERSION)
        throw ValueError("Versión de recuperación no soportada.");
    static const Json no_project;
    const auto project = record.find("project");
    HmiProject::validate_payload(project == record.end() ? no_project : *project);  // not a copy
    return record;
}

Json RecoveryManager::build_payload(StudioWindow& window) const {
    window.save_current_screen();
    HmiProject& project = *window.project;
    Json record = Json::object();
    record["format"] = FORMAT;
    record["version"] = VERSION;
    record["saved_at"] = utc_now_iso_z();
    record["project_name"] = project.name;
    record["current_screen"] = window.current_screen;
    record["source_file"] = project.current_file.value_or(std::string());
    record["dirty"] = window.dirty;
    record["pid"] = static_cast<std::int64_t>(QCoreApplication::applicationPid());
    record["project"] = project.to_dict();
    return record;
}

QString RecoveryManager::save_window(StudioWindow& window) {
    const Json record = build_payload(window);
    // The check (it builds a scratch tag table: a Qt thread) and the text in parallel; both
    // only read the record.
    std::exception_ptr refused;
    std::unique_ptr<QThread> checker(QThread::create([&record, &refused] {
        try {
            _validate_payload(record);
        } catch (...) {
            refused = std::current_exception();
        }
    }));
    checker->start();
    std::string text;
    try {
        text = pretty_json(record, true);
    } catch (...) {
        checker->wait();
        throw;
    }
    checker->wait();
    if (refused) std::rethrow_exception(refused);
    make_folder();
    // Recovery writers of other studios take turns; what a killed one left is cleared.
    DocumentWriteGuard guard(u8(latest_file), {u8(backup_file)});
    keep_latest_as_previous();
    AtomicWriteOptions options;  // the document writer's steps, owner-only
    options.owner_only = true;
    atomic_write_file(u8(latest_file), text, options);
    written_identity_ = file_identity(latest_file);
    last_written = *record_key(record);
    return latest_file;
}

void RecoveryManager::keep_latest_as_previous() const {
    // The file this manager wrote last, untouched since, is known to be valid; any other latest
    // file is read and checked.
    const std::string identity = file_identity(latest_file);
    std::optional<std::string> bytes;
    if (identity.empty() || identity != written_identity_) {
        bytes = read_file_bytes(u8(latest_file));
        if (!bytes) return;
        try {
            _validate_payload(parse_json(*bytes));
        } catch (const std::exception&) {
            return;  // not copied: previous keeps its older record
        }
    }
#ifndef _WIN32
    // The same bytes without copying them: a second name for the file, renamed into place
    // (the new latest then replaces its own name only).
    const std::string temp = u8(backup_file) + ".link.tmp";
    ::unlink(temp.c_str());
    if (::link(u8(latest_file).c_str(), temp.c_str()) == 0) {
        try {
            durable_replace(temp, u8(backup_file));
            return;
        } catch (const std::exception&) {
            ::unlink(temp.c_str());
        }
    }
#endif
    if (!bytes) bytes = read_file_bytes(u8(latest_file));
    if (!bytes) return;
    AtomicWriteOptions options;
    options.owner_only = true;
    atomic_write_file(u8(backup_file), *bytes, options);
}

std::optional<Json> RecoveryManager::read_latest() const {
    if (auto record = read_valid(latest_file)) return record;
    return read_valid(backup_file);
}

void RecoveryManager::clear() const {
    QFile::remove(latest_file);
    QFile::remove(backup_file);
}

std::optional<std::pair<std::int64_t, std::string>> RecoveryManager::record_key(const Json& record) {
    if (!record.is_object()) return std::nullopt;
    const auto pid = record.find("pid");
    const auto saved = record.find("saved_at");
    if (pid == record.end() || saved == record.end() || !pid->is_number_integer() || !saved->is_string())
        return std::nullopt;
    return std::make_pair(pid->get<std::int64_t>(), saved->get<std::string>());
}

void RecoveryManager::clear_owned(const std::set<std::pair<std::int64_t, std::string>>& records) const {
    for (const QString& path : {latest_file, backup_file}) {
        const auto bytes = read_file_bytes(u8(path));
        if (!bytes) continue;
        try {
            const auto key = record_key(parse_json(*bytes));
            if (key && records.count(*key)) QFile::remove(path);
        } catch (const std::exception&) {
            // Not a record of this window.
        }
    }
}

bool RecoveryManager::restore_into(StudioWindow& window, const Json& record) const {
    const auto project = record.is_object() ? record.find("project") : record.end();
    if (!record.is_object() || project == record.end() || !project->is_object() || project->empty())
        throw ValueError("La recuperación no contiene un proyecto válido.");

    // 1. A private temporary document (random name, created exclusively, 0600), always removed.
    make_folder();
    {
        QTemporaryFile temp(QDir(folder).filePath(QStringLiteral("orva_restore_XXXXXX.ruzi")));
        temp.setAutoRemove(true);
        if (!temp.open()) throw IoError("No se pudo crear el archivo temporal de recuperación: " + u8(temp.errorString()));
        const std::string text = pretty_json(*project, true);
        if (temp.write(text.data(), qint64(text.size())) != qint64(text.size()) || !temp.flush())
            throw IoError("No se pudo escribir el archivo temporal de recuperación: " + u8(temp.errorString()));
        window.project->load(u8(temp.fileName()));
    }

    // 2. The document the record came from, before the data services are keyed on it.
    const std::string source = record.contains("source_file") && record["source_file"].is_string()
                                   ? u8(qs(record["source_file"].get<std::string>()).trimmed())
                                   : std::string();
    if (source.empty())
        window.project->current_file.reset();
    else
        window.project->current_file = source;

    // 3. The recorded screen, else the first one.
    const std::string screen =
        record.contains("current_screen") && record["current_screen"].is_string() ? record["current_screen"].get<std::string>() : "";
    if (window.project->screens.find(screen))
        window.current_screen = screen;
    else
        window.current_screen = window.project->screens.empty() ? std::string("Principal")
                                                                : window.project->screens.begin()->first;

    // 4. Views, engines, the unsaved state and the title.
    window._show_replaced_project();
    window.dirty = true;
    window.reset_undo_history();
    window.update_title();
    window.setWindowTitle(window.windowTitle() + QStringLiteral(" [RECUPERADO]"));
    return true;
}

}  // namespace orva
