// The maintenance operations of an operator station behind the maintenance password:
// reading what is installed, installing, confirming or cancelling the package that was
// opened from the file manager, rolling back, changing the password.
//
// Plain C++ (no thread, no Qt object): a front end calls it from a worker thread, since
// every guarded operation derives a 240000-iteration key first. A refused password gives
// {ok false, "AUTH", reason, {}} and nothing else happens; store failures, a pending
// request that is not valid and a too short password reach the caller as errors.
// Each successful install or rollback files a restart request with this process's pid, which
// the running runtime's tick drops as its own: a front end must be a separate process.
//
// Confirming installs a private copy of "pending.orvarun" (folder 0700 inside the pending
// folder, same file name) whose SHA-256 was checked against the record, so a file swapped
// after the check is never installed.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "core/base/json.h"
#include "runtime/maintenance/admin_gate.h"
#include "runtime/maintenance/pending_request.h"

namespace orva {

struct AdminOperationResult {
    bool ok = false;
    std::string operation;
    std::string message;
    Json payload = Json::object();
};

class RuntimeAdminService {
public:
    // An empty record path means "admin_auth.json" in runtime_dir(); the pending request
    // uses its default folder unless one is given.
    explicit RuntimeAdminService(std::string runtime_version, const std::optional<std::string>& record_path = std::nullopt,
                                 const std::optional<std::string>& pending_root = std::nullopt);

    AdminOperationResult configure_first_password(const std::string& password);
    AdminOperationResult status(const std::string& password);
    AdminOperationResult install_project(const std::string& password, const std::string& package_path);
    AdminOperationResult stage_project_from_shell(const std::string& package_path);
    AdminOperationResult pending_project();
    AdminOperationResult confirm_pending_project(const std::string& password);
    AdminOperationResult cancel_pending_project(const std::string& password);
    AdminOperationResult rollback(const std::string& password);
    AdminOperationResult set_password(const std::string& old_password, const std::string& new_password);

    RuntimeAdminGate& gate() { return gate_; }
    PendingProjectRequest& pending() { return pending_; }

private:
    std::optional<AdminOperationResult> refuse(const std::string& password);

    std::string runtime_version_;
    RuntimeAdminGate gate_;
    PendingProjectRequest pending_;
};

// Tests: called with "validated" once the request was found valid (before the private copy
// is made) and "checked" once that copy matched the record (before it is installed); an
// empty function removes the hook.
void set_confirm_hook_for_tests(std::function<void(const std::string& step)> hook);

// The default record path: "admin_auth.json" in runtime_dir().
std::string admin_auth_path();

}  // namespace orva
