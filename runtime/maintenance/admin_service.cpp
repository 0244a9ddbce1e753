/*
 * Runs the maintenance operations, each guarded one starting with refuse(), which asks the gate
 * and hands back a ready-made failure or nothing. The work then goes to the installed-program
 * store, the pending request or the gate, and a restart request follows only once an install or
 * rollback has returned. A refused password comes back as a result, whereas errors from the
 * guarded work pass through as exceptions. Staging, looking at the pending project and setting the
 * first password ask for no existing password.
 */
#include "runtime/maintenance/admin_service.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/digest.h"
#include "core/base/errors.h"
#include "runtime/model/data_folders.h"
#include "runtime/store/installed_program_store.h"
#include "stage7/runtime_package.h"

namespace fs = std::filesystem;

namespace orva {

namespace {

constexpr const char* INVALID_REQUEST = "No existe una solicitud .orvarun válida";

std::mutex g_hook_mutex;
std::function<void(const std::string&)> g_confirm_hook;

// The hook is copied under the lock and called after its release, so a hook may itself set or
// remove the hook without a deadlock.
void confirm_step(const std::string& step) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> guard(g_hook_mutex);
        hook = g_confirm_hook;
    }
    if (hook) hook(step);
}

AdminOperationResult done(const char* operation, std::string message, Json payload = Json::object()) {
    return {true, operation, std::move(message), std::move(payload)};
}

AdminOperationResult failed(const char* operation, std::string message) {
    return {false, operation, std::move(message), Json::object()};
}

Json install_json(const InstallResult& r) {
    Json out = Json::object();
    out["changed"] = r.changed;
    out["message"] = r.message;
    out["active_package"] = r.active_package;
    out["manifest"] = r.manifest;
    out["previous_backup"] = r.previous_backup;
    return out;
}

std::string message_or(const InstallResult& r, const char* fallback) {
    return r.message.empty() ? std::string(fallback) : r.message;
}

// An owner-only folder (mkdtemp gives 0700) removed with everything in it at scope end.
class PrivateFolder {
public:
    explicit PrivateFolder(const std::string& parent) {
        // mkdtemp replaces the six X characters inside this buffer, so the string must be writable
        // and holds the real folder name afterwards.
        std::string pattern = (fs::path(parent) / ".confirm_XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw IoError("No se pudo crear la carpeta temporal en '" + parent + "'");
        path_ = pattern;
    }
    ~PrivateFolder() {
        // The error code overload keeps the destructor from throwing, which would end the process
        // while an install error is unwinding.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    std::string file(const std::string& name) const { return (fs::path(path_) / name).string(); }

private:
    std::string path_;
};

}  // namespace

std::string admin_auth_path() { return (fs::path(runtime_dir()) / "admin_auth.json").string(); }

void set_confirm_hook_for_tests(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> guard(g_hook_mutex);
    g_confirm_hook = std::move(hook);
}

RuntimeAdminService::RuntimeAdminService(std::string runtime_version, const std::optional<std::string>& record_path,
                                         const std::optional<std::string>& pending_root)
    : runtime_version_(std::move(runtime_version)),
      gate_(record_path && !record_path->empty() ? *record_path : admin_auth_path()),
      pending_(pending_root) {}

// Empty means the caller may go on. The attempt counts in the gate whichever operation asked: a
// wrong password adds a failure and a right one clears them.
std::optional<AdminOperationResult> RuntimeAdminService::refuse(const std::string& password) {
    const AdminAuthResult auth = gate_.verify(password, clock().monotonic());
    if (auth.allowed) return std::nullopt;
    return failed("AUTH", auth.reason);
}

// No password is asked for because none exists yet. A record file that is present refuses the
// call, even if its content cannot be parsed.
AdminOperationResult RuntimeAdminService::configure_first_password(const std::string& password) {
    if (gate_.is_configured()) return failed("CONFIGURE", "La clave ya está configurada");
    gate_.configure_password(password);
    return done("CONFIGURE", "Clave administrativa configurada");
}

AdminOperationResult RuntimeAdminService::status(const std::string& password) {
    if (auto refused = refuse(password)) return *refused;
    return done("STATUS", "Estado Runtime leído", installation_summary());
}

AdminOperationResult RuntimeAdminService::install_project(const std::string& password, const std::string& package_path) {
    if (auto refused = refuse(password)) return *refused;
    const InstallResult r = install_runtime_package(package_path, runtime_version_, "ADMIN_INSTALL");
    request_runtime_restart("ADMIN_PROJECT_INSTALL");
    return done("INSTALL_PROJECT", message_or(r, "Proyecto instalado"), install_json(r));
}

// Needs no password because it only places the package in the pending folder; installing it takes
// confirm_pending_project(). Errors become a failed result with their text, unlike in the guarded
// operations.
AdminOperationResult RuntimeAdminService::stage_project_from_shell(const std::string& package_path) {
    try {
        return done("STAGE_PROJECT", "Proyecto validado; confirme con clave administrativa", pending_.stage(package_path));
    } catch (const std::exception& e) {
        return failed("STAGE_PROJECT", e.what());
    }
}

AdminOperationResult RuntimeAdminService::pending_project() {
    if (auto record = pending_.status()) return done("PENDING_PROJECT", "Proyecto pendiente listo", *record);
    return failed("PENDING_PROJECT", "No hay proyecto pendiente");
}

AdminOperationResult RuntimeAdminService::confirm_pending_project(const std::string& password) {
    if (auto refused = refuse(password)) return *refused;
    // status() hashes and inspects the package at this moment. The record it returns stays in
    // memory, so a later change of the record file cannot alter the digest expected below.
    const auto record = pending_.status();
    if (!record) throw ValueError(INVALID_REQUEST);
    confirm_step("validated");
    InstallResult r;
    {
        // The store installs a checked private copy, under the staged file's own name.
        PrivateFolder folder(pending_.root());
        const std::string copy = folder.file(fs::path(pending_.package_path()).filename().string());
        // The package is read from disk a second time here, so it may differ from what status()
        // saw. Hashing the written copy covers both a changed source and a bad write.
        write_file_direct(copy, read_runtime_package_file(pending_.package_path()), true);
        if (sha256_file(copy) != record->value("sha256", std::string())) throw ValueError(INVALID_REQUEST);
        confirm_step("checked");
        r = install_runtime_package(copy, runtime_version_, "SHELL_OPEN");
    }
    // Cleared only after the install returned: if it throws, the request remains and can be
    // confirmed again. The private folder is already gone, since its scope ended above.
    pending_.clear();
    request_runtime_restart("SHELL_PROJECT_INSTALL");
    return done("CONFIRM_PENDING", message_or(r, "Proyecto instalado"), install_json(r));
}

AdminOperationResult RuntimeAdminService::cancel_pending_project(const std::string& password) {
    if (auto refused = refuse(password)) return *refused;
    pending_.clear();
    return done("CANCEL_PENDING", "Solicitud cancelada");
}

AdminOperationResult RuntimeAdminService::rollback(const std::string& password) {
    if (auto refused = refuse(password)) return *refused;
    const InstallResult r = rollback_latest(runtime_version_);
    request_runtime_restart("ADMIN_PROJECT_ROLLBACK");
    return done("ROLLBACK", message_or(r, "Rollback aplicado"), install_json(r));
}

// The old password goes through the same gate, so five wrong ones in a row lock the other guarded
// operations too. A new password that is too short raises an error and the old record stays in
// force.
AdminOperationResult RuntimeAdminService::set_password(const std::string& old_password, const std::string& new_password) {
    if (auto refused = refuse(old_password)) return *refused;
    gate_.configure_password(new_password);
    return done("CHANGE_PASSWORD", "Clave actualizada");
}

}  // namespace orva
