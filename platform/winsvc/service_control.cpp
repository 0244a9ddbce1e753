/*
 * Stops and starts system services by running the platform's command-line tool and handing back
 * its exit code and output. A non-zero exit code is an ordinary result; Error is raised for a
 * time-out or a tool that cannot be started. The fake runs nothing and only records the calls.
 */
#include "platform/winsvc/service_control.h"

#include <unistd.h>

#include "core/base/errors.h"
#include "platform/process/child_process.h"

namespace orva::platform {

namespace {

ServiceControlResult run_control(const std::string& program, const std::vector<std::string>& arguments) {
    const CapturedRun run = run_captured(program, arguments, ServiceControl::kTimeout);
    if (run.timed_out) throw Error(program + ": sin respuesta en " + std::to_string(ServiceControl::kTimeout.count()) + " s");
    return {run.exit_code, run.output};
}

}  // namespace

ServiceControlResult ScServiceControl::stop(const std::string& service) { return run_control("sc", {"stop", service}); }
ServiceControlResult ScServiceControl::start(const std::string& service) { return run_control("sc", {"start", service}); }

ServiceControlResult SystemctlServiceControl::run(const std::vector<std::string>& arguments) {
    std::string program = program_;
    // execve does not search PATH, so a bare name is looked up here: "systemctl" becomes
    // "/usr/bin/systemctl" if that is executable. A name with a slash is used as given, and one
    // found nowhere is passed on unchanged.
    if (program.find('/') == std::string::npos) {
        for (const char* dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
            if (::access((dir + program).c_str(), X_OK) == 0) {
                program = dir + program;
                break;
            }
        }
    }
    return run_control(program, arguments);
}
ServiceControlResult SystemctlServiceControl::stop(const std::string& service) { return run({"stop", service}); }
ServiceControlResult SystemctlServiceControl::start(const std::string& service) { return run({"start", service}); }

ServiceControlResult FakeServiceControl::record(const std::string& verb, const std::string& service) {
    // Recorded before the failure is raised, so failed attempts appear in `calls` too.
    calls.push_back({verb, service, clock_ ? clock_->monotonic() : std::chrono::steady_clock::now()});
    if (!failure.empty()) throw Error(failure);
    return result;
}

std::unique_ptr<ServiceControl> default_service_control() {
#ifdef _WIN32
    return std::make_unique<ScServiceControl>();
#else
    return std::make_unique<SystemctlServiceControl>();
#endif
}

}  // namespace orva::platform
