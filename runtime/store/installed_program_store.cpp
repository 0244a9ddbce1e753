/*
 * Keeps one active runtime package on disk together with a JSON record describing it, and replaces
 * it in steps that a crash can interrupt without losing track of what is installed. Installing and
 * rolling back both take the install lock, settle any interrupted install and then run
 * install_locked, which checks the source, backs up the active package, writes a temporary copy,
 * journals the change, swaps the file and writes the record. A package counts as active when the
 * file passes its check and its manifest equals the recorded one. Restart requests use a separate
 * file and don't take the lock.
 */
#include "runtime/store/installed_program_store.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/digest.h"
#include "core/base/durable_file.h"
#include "core/base/errors.h"
#include "core/base/ids.h"
#include "platform/install_lock.h"
#include "runtime/model/data_folders.h"
#include "runtime/model/deployment.h"
#include "runtime/store/runtime_version.h"
#include "stage7/package_integrity.h"
#include "stage7/runtime_package.h"

#ifdef _WIN32
#include <process.h>
#define orva_getpid _getpid
#else
#include <unistd.h>
#define orva_getpid getpid
#endif

namespace fs = std::filesystem;

namespace orva {

namespace {

constexpr const char* JOURNAL_FORMAT = "ORVA-RUNTIME-INSTALL-JOURNAL";
// Given as the runtime version when checking files already in the store, so that a stored package
// stays recognised even if it asks for a newer runtime than the one now running.
constexpr const char* STORED_VERSION = "999.999.999";
constexpr const char* TEMP_PREFIX = "orva_runtime_update_";

// Guards g_record_writer, which is set by tests and read on each record write.
std::mutex g_hook_mutex;
std::function<void(const std::string&, const Json&)> g_record_writer;

std::string join(const std::string& a, const std::string& b) { return (fs::path(a) / b).string(); }

// Test builds: ORVA_TEST_CRASH_AT=<step> ends the process at that step of an install.
void crash_point(const char* step) {
#ifdef ORVA_TEST_HOOKS
    const char* at = std::getenv("ORVA_TEST_CRASH_AT");
    // _Exit runs no destructors or catch blocks, so temporaries and the journal stay on disk as
    // they would after a real crash.
    if (at && std::string(at) == step) std::_Exit(137);
#else
    (void)step;
#endif
}

void write_record(const std::string& path, const Json& record) {
    std::function<void(const std::string&, const Json&)> writer;
    {
        // The writer is copied under the mutex and called after it is released, so a writer that
        // itself calls set_record_writer_for_tests doesn't deadlock.
        std::lock_guard<std::mutex> guard(g_hook_mutex);
        writer = g_record_writer;
    }
    if (writer) writer(path, record);
    else atomic_json_write(path, record, true);
}

// A record that is not an object, a missing key and a value that is not text all give an empty
// string, so callers handle a malformed field like an absent one.
std::string text_of(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A package checked on the bytes read once; the minimum runtime version applies.
struct Checked {
    std::string bytes;
    Json manifest;
};

Checked check_bytes(std::string bytes, const std::string& runtime_version) {
    const PackageIntegrityConfig config = load_package_integrity_config();
    InspectResult inspected = inspect_runtime_package_bytes(bytes, config.public_key_b64, false);
    // A manifest without a minimum accepts any runtime. With minimum "7.6.21", runtime "7.6" is
    // refused, because its missing third component counts as 0, which is below 21.
    const std::string minimum = text_of(inspected.manifest, "runtime_min_version");
    if (!minimum.empty() && compare_versions(runtime_version, minimum) < 0)
        throw RuntimePackageError("El desarrollo requiere ORVA HMI Runtime " + minimum +
                                  " o superior. Este Runtime es " + runtime_version + ".");
    // The inspected bytes travel with their manifest, so the caller writes exactly what was
    // checked without reading the source again.
    return {std::move(bytes), std::move(inspected.manifest)};
}

Checked check_file(const std::string& path, const std::string& runtime_version) {
    return check_bytes(read_runtime_package_file(path), runtime_version);
}

// An unreadable file, a rejected package and a minimum version set too high all become nullopt;
// callers that need the reason use check_file instead.
std::optional<Json> manifest_if_valid(const std::string& path, const std::string& runtime_version) {
    try {
        return check_file(path, runtime_version).manifest;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string local_stamp15(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    char buf[32];
    // The format gives 8 digits, an underscore and 6 digits, the 15 characters that is_stamp15
    // looks for.
    std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
    return buf;
}

// Tests the shape of the first 15 characters, not whether they form a real date; longer names
// pass. The size test must come first, because name[8] is read right after it.
bool is_stamp15(const std::string& name) {
    if (name.size() < 15 || name[8] != '_') return false;
    for (int i = 0; i < 15; ++i)
        if (i != 8 && (name[i] < '0' || name[i] > '9')) return false;
    return true;
}

// Returns the path when the file exists, the record holds a non-empty manifest and the checked
// file carries that same manifest. A swapped package whose record was not yet written therefore
// doesn't count as active, which is the gap the journal closes.
std::optional<std::string> find_active(const Json& record) {
    const std::string path = active_package_path();
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    if (!record.is_object()) return std::nullopt;
    auto it = record.find("manifest");
    if (it == record.end() || !it->is_object() || it->empty()) return std::nullopt;
    const auto manifest = manifest_if_valid(path, STORED_VERSION);
    if (!manifest || *manifest != *it) return std::nullopt;
    return path;
}

void remove_quietly(const std::string& path) {
    // The error_code overload keeps a failed removal from throwing, so this can run inside catch
    // blocks without replacing the exception being handled.
    std::error_code ec;
    fs::remove(path, ec);
}

// Must run under the install lock: the names matched here are also those of an install in
// progress, whose temporary copy would be deleted before the swap.
void remove_stray_temps() {
    std::error_code ec;
    auto ends_tmp = [](const std::string& name) {
        return name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
    };
    // Only the temporaries of install steps: a restart request may be written meanwhile.
    for (const auto& entry : fs::directory_iterator(installed_program_root(), ec)) {
        const std::string name = entry.path().filename().string();
        const bool ours = name.rfind(TEMP_PREFIX, 0) == 0 ||
                          (ends_tmp(name) && (name.rfind("current.orvarun.", 0) == 0 ||
                                              name.rfind("active_program.json.", 0) == 0 ||
                                              name.rfind("install_journal.json.", 0) == 0));
        if (ours) remove_quietly(entry.path().string());
    }
    for (const auto& entry : fs::directory_iterator(history_dir(), ec))
        if (ends_tmp(entry.path().filename().string())) remove_quietly(entry.path().string());
}

// Finishes or drops an install that a crash interrupted; under the lock.
void recover_interrupted_install() {
    const std::string journal_path = install_journal_path();
    std::error_code ec;
    if (fs::exists(journal_path, ec)) {
        Json journal;
        try {
            // A journal that can't be read or parsed ends as JSON null, fails the test below and
            // is simply removed.
            journal = parse_json(read_file_bytes(journal_path).value_or(std::string()));
        } catch (const std::exception&) {
            journal = Json();
        }
        if (journal.is_object() && text_of(journal, "format") == JOURNAL_FORMAT && journal.contains("record") &&
            journal.contains("manifest")) {
            const auto current = manifest_if_valid(active_package_path(), STORED_VERSION);
            // Equal manifests mean the swap had already happened, so the journalled record is
            // written to match the package. Otherwise the earlier package and its record are left
            // alone.
            if (current && *current == journal["manifest"]) write_record(active_state_path(), journal["record"]);
        }
        // Removed after the record is written: if that write throws, the journal survives and the
        // next store use tries again.
        remove_quietly(journal_path);
    }
    remove_stray_temps();
}

void trim_history(int max_history) {
    const auto files = list_history();
    // The clamp matters because a negative int converted to size_t would be a huge index and
    // nothing would be removed. With 7 files and a limit of 5, files[5] and files[6], the last in
    // newest-first order, go.
    for (std::size_t i = std::max(0, max_history); i < files.size(); ++i) remove_quietly(files[i]);
}

std::string project_name_of(const Json& manifest) {
    const std::string name = text_of(manifest, "project_name");
    return name.empty() ? std::string("Proyecto") : name;
}

// Requires the install lock and a finished recovery. Before the swap a failure leaves the active
// package in place; after it, a failed record write brings the backup back or empties the active
// slot.
InstallResult install_locked(const std::string& source, const std::string& runtime_version, std::string reason,
                             int max_history, const std::vector<std::string>& exclusions) {
    if (reason.empty()) reason = "INSTALL";
    std::string src = source;
    // std::filesystem doesn't expand "~", so it is replaced by HOME here; otherwise fs::absolute
    // would look for a folder of that name below the working directory.
    if (!src.empty() && src[0] == '~') {
        const char* home = std::getenv("HOME");
        src = std::string(home ? home : "") + src.substr(1);
    }
    src = fs::absolute(fs::path(src)).lexically_normal().string();

    // The source is checked before the store is changed, so a rejected package throws with the
    // installed one untouched.
    Checked fresh = check_file(src, runtime_version);
    crash_point("validated");

    const Json record = load_active_state();
    const auto active = find_active(record);
    const std::string current = active_package_path();
    if (active) {
        try {
            const Checked old = check_file(*active, runtime_version);
            // The digest covers packages whose manifests agree but whose bytes differ; those are
            // installed again. When all three comparisons match, the call returns without a backup
            // or a new record.
            if (old.manifest == fresh.manifest && record["manifest"] == fresh.manifest &&
                sha256_hex(old.bytes) == sha256_hex(fresh.bytes)) {
                return {false, "El desarrollo seleccionado ya está instalado.", current, fresh.manifest, ""};
            }
        } catch (const std::exception&) {
            // a comparison that fails counts as changed
        }
    }

    std::string backup;
    if (active) {
        const Json old_manifest = record["manifest"];
        // One clock reading serves both the backup's name and its file time, so the two sort keys
        // of list_history agree.
        const auto now = clock().now();
        backup = join(history_dir(), history_file_name(old_manifest, local_stamp15(now)));
        durable_copy(*active, backup, true);
        // The copy's time is the backup time, so the history's order is the order of backups.
        std::error_code ec;
        // The file clock and the system clock may count from different epochs, so the backup's age
        // is carried over instead of the time itself: if now was read 2 seconds ago, the file gets
        // the file clock's present time minus 2 seconds.
        fs::last_write_time(backup, fs::file_time_type::clock::now() -
                                        std::chrono::duration_cast<fs::file_time_type::duration>(
                                            std::chrono::system_clock::now() - now),
                            ec);
        // The backup is read back while the original is still in place, so a damaged copy stops
        // the install here. STORED_VERSION lets a package that needs a newer runtime be backed up
        // as well.
        check_file(backup, STORED_VERSION);
        crash_point("backup");
    }

    // The copy is placed in the same folder as the active package, so the swap stays within one
    // file system, and its prefix lets remove_stray_temps find it after a crash.
    const std::string temp = join(installed_program_root(), std::string(TEMP_PREFIX) + random_hex_lower(16) + RUNTIME_EXTENSION);
    Json new_record = Json::object();
    try {
        write_file_direct(temp, fresh.bytes, true);
        sync_path(temp);
        std::error_code ec;
        fs::last_write_time(temp, fs::last_write_time(src, ec), ec);
        // The file just written is checked again, and its manifest goes into both the journal and
        // the record, so they describe the bytes on disk and not the source file.
        const Checked copy = check_file(temp, runtime_version);
        crash_point("temp");

        std::vector<std::string> ids;
        for (const auto& id : exclusions)
            if (!id.empty()) ids.push_back(id);
        // std::unique drops adjacent repeats alone, so the sort must come first: {"b", "", "a",
        // "b"} is stored as ["a", "b"].
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        new_record["format"] = ACTIVE_PROGRAM_FORMAT;
        new_record["version"] = ACTIVE_STATE_VERSION;
        new_record["installed_at"] = iso_utc_z(clock().now());
        new_record["install_reason"] = reason;
        new_record["source_name"] = fs::path(src).filename().string();
        new_record["active_package"] = current;
        new_record["manifest"] = copy.manifest;
        new_record["previous_backup"] = backup;
        new_record["rollback_excluded_package_ids"] = ids;

        Json journal = Json::object();
        journal["format"] = JOURNAL_FORMAT;
        journal["version"] = 1;
        journal["manifest"] = copy.manifest;
        journal["record"] = new_record;
        journal["previous_manifest"] = active ? record["manifest"] : Json();
        // The journal has to be written before the swap. A crash before the swap then leaves a
        // manifest that doesn't match the active file, and recovery drops the journal; a crash
        // after it leaves a match, and recovery writes the record. In the reverse order, a crash
        // in between would leave a new package beside an old record, with nothing to reconcile
        // them.
        atomic_json_write(install_journal_path(), journal, true);
        durable_replace(temp, current);
    } catch (...) {
        remove_quietly(temp);
        // The journal goes too, so the next store use doesn't try to recover an install that has
        // already reported failure.
        remove_quietly(install_journal_path());
        throw;
    }
    remove_quietly(temp);
    crash_point("rename");

    try {
        write_record(active_state_path(), new_record);
    } catch (...) {
        std::error_code ec;
        bool restored = false;
        if (!backup.empty()) {
            // Here the new package is in place but its record is not. Renaming the backup over it
            // brings back the package that the previous record describes, and takes that backup
            // out of the history.
            fs::rename(backup, current, ec);
            restored = !ec;
        }
        // On a first install, or when the rename fails, the package and the record are both
        // removed, so the store reads as empty instead of holding a package that no record
        // matches.
        if (!restored) {
            remove_quietly(current);
            remove_quietly(active_state_path());
        }
        remove_quietly(install_journal_path());
        throw;
    }
    crash_point("record");
    // A crash just before this line is harmless to the state: recovery finds matching manifests
    // and writes the same record once more.
    remove_quietly(install_journal_path());

    // Runs after success, so a failed install doesn't cost older backups. In a rollback the source
    // file itself may be trimmed, as its bytes are already in the active package.
    trim_history(max_history);
    return {true,
            "Desarrollo instalado correctamente. " + project_name_of(new_record["manifest"]) + " · versión " +
                text_of(new_record["manifest"], "package_version"),
            current, new_record["manifest"], backup};
}

}  // namespace

// The other path helpers build on this one, so merely asking for a path also makes sure the
// private folder is there.
std::string installed_program_root() {
    const std::string root = join(runtime_dir(), "installed_program");
    ensure_private_dir(root);
    return root;
}
std::string active_package_path() { return join(installed_program_root(), std::string("current") + RUNTIME_EXTENSION); }
std::string active_state_path() { return join(installed_program_root(), "active_program.json"); }
std::string history_dir() {
    const std::string dir = join(installed_program_root(), "history");
    ensure_private_dir(dir);
    return dir;
}
std::string restart_request_path() { return join(installed_program_root(), "restart_request.json"); }
std::string install_journal_path() { return join(installed_program_root(), "install_journal.json"); }
std::string install_lock_path() { return join(installed_program_root(), ".install.lock"); }

std::string sanitize_name_part(const std::string& text, const std::string& fallback) {
    QString in = QString::fromStdString(text);
    if (in.isEmpty()) in = QString::fromStdString(fallback);
    QString out;
    // Working on code points keeps a letter outside the 16-bit range whole and counts it once
    // towards the limit of 40. "Planta 1/A" becomes "Planta_1_A". The fallback replaces empty text
    // alone and passes through the same filter, so "//" gives "__".
    for (uint cp : in.toUcs4()) {
        const bool keep = QChar::isLetterOrNumber(char32_t(cp)) || cp == '-' || cp == '_';
        out += keep ? QString::fromUcs4(reinterpret_cast<const char32_t*>(&cp), 1) : QStringLiteral("_");
    }
    const auto points = out.toUcs4();
    if (points.size() > 40) out = QString::fromUcs4(reinterpret_cast<const char32_t*>(points.data()), 40);
    return out.toStdString();
}

std::string history_file_name(const Json& manifest, const std::string& stamp15) {
    const std::string project = sanitize_name_part(text_of(manifest, "project_name"), "Proyecto");
    std::string version = text_of(manifest, "package_version");
    std::replace_if(version.begin(), version.end(), [](char c) { return c == '/' || c == '\\' || c == ':'; }, '_');
    const std::string id = text_of(manifest, "package_id").substr(0, 12);
    // The stamp leads the name because list_history reads its first 15 characters back as the main
    // sort key. A manifest without an id leaves an underscore right before the extension.
    return stamp15 + "_" + project + "_" + version + "_" + sanitize_name_part(id, "") + RUNTIME_EXTENSION;
}

void set_record_writer_for_tests(std::function<void(const std::string&, const Json&)> writer) {
    std::lock_guard<std::mutex> guard(g_hook_mutex);
    g_record_writer = std::move(writer);
}

InstallResult install_runtime_package(const std::string& source, const std::string& runtime_version,
                                      const std::string& reason, int max_history) {
    InstallLock lock(install_lock_path());
    // Recovery must precede install_locked, which would otherwise find no active package after an
    // interrupted swap and replace it without a backup.
    recover_interrupted_install();
    // The empty exclusion list overwrites the one left by earlier rollbacks, so after an ordinary
    // install those packages can be restored again.
    return install_locked(source, runtime_version, reason, max_history, {});
}

// Walks the history from newest to oldest and installs the first valid package not excluded. The
// exclusions make repeated rollbacks go further back: with C active and B and A in the history,
// the first call excludes C and installs B, which also puts C into the history. The second starts
// from the recorded C, adds B and installs A. Without the stored list it would return to C.
InstallResult rollback_latest(const std::string& runtime_version) {
    InstallLock lock(install_lock_path());
    recover_interrupted_install();
    const auto files = list_history();
    if (files.empty()) throw RuntimePackageError("No existe una versión anterior guardada para restaurar.");
    const Json record = load_active_state();
    std::set<std::string> excluded;
    if (record.is_object() && record.contains("rollback_excluded_package_ids") &&
        record["rollback_excluded_package_ids"].is_array())
        for (const auto& id : record["rollback_excluded_package_ids"])
            if (id.is_string() && !id.get<std::string>().empty()) excluded.insert(id.get<std::string>());
    if (const auto active = find_active(record)) {
        if (const auto m = manifest_if_valid(*active, runtime_version)) {
            const std::string id = text_of(*m, "package_id");
            if (!id.empty()) excluded.insert(id);
        }
    }
    std::vector<std::string> notes;
    for (const auto& file : files) {
        Json manifest;
        try {
            manifest = check_file(file, runtime_version).manifest;
        } catch (const std::exception& e) {
            // A history file that fails its check doesn't end the search; its reason is kept, and
            // the first three appear in the final error.
            notes.push_back(fs::path(file).filename().string() + ": " + e.what());
            continue;
        }
        // Empty ids are not put into the set, so a package without an id isn't skipped here.
        if (excluded.count(text_of(manifest, "package_id"))) continue;
        return install_locked(file, runtime_version, "ROLLBACK", MAX_HISTORY,
                              std::vector<std::string>(excluded.begin(), excluded.end()));
    }
    std::string message = "No existe una versión anterior válida para restaurar.";
    if (!notes.empty()) {
        message += " Detalle: ";
        for (std::size_t i = 0; i < notes.size() && i < 3; ++i) message += (i ? " | " : "") + notes[i];
    }
    throw RuntimePackageError(message);
}

std::optional<std::string> get_active_package() {
    std::error_code ec;
    // The lock is taken when a journal is present, so an ordinary read doesn't wait for or disturb
    // an installer. Whatever recovery achieves, find_active checks file and record again before a
    // path is returned.
    if (fs::exists(install_journal_path(), ec)) {
        try {
            InstallLock lock(install_lock_path());
            recover_interrupted_install();
        } catch (const std::exception&) {
            // another process holds the lock; read what is there
        }
    }
    return find_active(load_active_state());
}

// A missing, unreadable or malformed record gives an empty object, which find_active treats as
// nothing installed; callers can look up keys without testing the type first.
Json load_active_state() {
    try {
        const auto bytes = read_file_bytes(active_state_path());
        if (!bytes) return Json::object();
        Json record = parse_json(*bytes);
        return record.is_object() ? record : Json::object();
    } catch (const std::exception&) {
        return Json::object();
    }
}

std::vector<std::string> list_history() {
    struct Item {
        std::string stamp;
        fs::file_time_type mtime;
        std::string path;
    };
    std::vector<Item> items;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(history_dir(), ec)) {
        const std::string name = entry.path().filename().string();
        // The 8 is the length of RUNTIME_EXTENSION and must change along with it; this also keeps
        // ".tmp" files out of the list.
        if (name.size() < 8 || name.compare(name.size() - 8, 8, RUNTIME_EXTENSION) != 0) continue;
        if (!entry.is_regular_file(ec)) continue;
        items.push_back({is_stamp15(name) ? name.substr(0, 15) : std::string(), entry.last_write_time(ec),
                         entry.path().string()});
    }
    // Newest first, by stamp, then file time, then path, so that ties have a fixed order. Names
    // without a stamp carry an empty one, sort last and are thus the first that trim_history
    // removes.
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.stamp != b.stamp) return a.stamp > b.stamp;
        if (a.mtime != b.mtime) return a.mtime > b.mtime;
        return a.path > b.path;
    });
    std::vector<std::string> out;
    for (auto& item : items) out.push_back(std::move(item.path));
    return out;
}

Json installation_summary() {
    // Must come before the record is loaded, because it may finish an interrupted install and
    // rewrite that record.
    const auto active = get_active_package();
    const Json record = load_active_state();
    Json summary = Json::object();
    const Json manifest = active && record.contains("manifest") ? record["manifest"] : Json::object();
    summary["installed"] = bool(active);
    summary["project_name"] = active ? text_of(manifest, "project_name") : std::string();
    summary["package_version"] = active ? text_of(manifest, "package_version") : std::string();
    summary["package_id"] = active ? text_of(manifest, "package_id") : std::string();
    std::int64_t tags = 0;
    // A tag count that is missing or not an integer is reported as 0.
    if (active && manifest.contains("tag_count") && manifest["tag_count"].is_number_integer())
        tags = manifest["tag_count"].get<std::int64_t>();
    summary["tag_count"] = tags;
    summary["installed_at"] = active ? text_of(record, "installed_at") : std::string();
    summary["history_count"] = static_cast<std::int64_t>(list_history().size());
    summary["active_package"] = active ? *active : std::string();
    return summary;
}

std::string request_runtime_restart(const std::string& reason) {
    Json request = Json::object();
    request["format"] = RESTART_REQUEST_FORMAT;
    request["version"] = 1;
    request["requested_at"] = iso_utc_z(clock().now());
    request["reason"] = reason.empty() ? std::string("PROJECT_UPDATE") : reason;
    request["requester_pid"] = static_cast<std::int64_t>(orva_getpid());
    const std::string path = restart_request_path();
    // There is one request file, so a new request replaces an earlier one that has not been
    // consumed.
    atomic_json_write(path, request, true);
    return path;
}

Json consume_restart_request() {
    const std::string path = restart_request_path();
    // Claimed by a rename first, so a request written meanwhile is kept for the next call.
    const std::string claimed = path + "." + random_hex_lower(12) + ".claimed";
    std::error_code ec;
    // Of two processes consuming at once, one rename succeeds and the other fails, so a request is
    // handed out once. The same failure covers the ordinary case of no request, and both give an
    // empty object.
    fs::rename(path, claimed, ec);
    if (ec) return Json::object();
    Json request;
    try {
        request = parse_json(read_file_bytes(claimed).value_or(std::string()));
    } catch (const std::exception&) {
        request = Json::object();
    }
    // The claimed file is removed even when it could not be parsed, so a malformed request isn't
    // met again.
    remove_quietly(claimed);
    return request.is_object() ? request : Json::object();
}

}  // namespace orva
