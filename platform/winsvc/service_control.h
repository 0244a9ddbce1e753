// Stops and starts a named system service: the service control manager on Windows
// ("sc"), systemd on Linux, and a recording fake for tests. Each call answers the control
// program's exit code and its trimmed output; a call that cannot run raises Error.
#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/base/clock.h"

namespace orva::platform {

struct ServiceControlResult {
    int exit_code = 0;
    std::string output;
};

class ServiceControl {
public:
    static constexpr std::chrono::seconds kTimeout{15};
    virtual ~ServiceControl() = default;
    virtual ServiceControlResult stop(const std::string& service) = 0;
    virtual ServiceControlResult start(const std::string& service) = 0;
};

// "sc stop|start <name>" (Windows only).
class ScServiceControl : public ServiceControl {
public:
    ServiceControlResult stop(const std::string& service) override;
    ServiceControlResult start(const std::string& service) override;
};

// "systemctl stop|start <unit>" where the unit is the given name (Linux).
class SystemctlServiceControl : public ServiceControl {
public:
    explicit SystemctlServiceControl(std::string program = "systemctl") : program_(std::move(program)) {}
    ServiceControlResult stop(const std::string& service) override;
    ServiceControlResult start(const std::string& service) override;
    // Runs "<program> <verb> <name>"; also used for enable/disable/daemon-reload.
    ServiceControlResult run(const std::vector<std::string>& arguments);
private:
    std::string program_;
};

// Records every call with the clock's monotonic time; answers `result` (or raises
// `failure` when it is set).
class FakeServiceControl : public ServiceControl {
public:
    struct Call {
        std::string verb;
        std::string service;
        std::chrono::steady_clock::time_point at;
    };
    explicit FakeServiceControl(const Clock* clock = nullptr) : clock_(clock) {}
    ServiceControlResult stop(const std::string& service) override { return record("stop", service); }
    ServiceControlResult start(const std::string& service) override { return record("start", service); }
    std::vector<Call> calls;
    ServiceControlResult result{0, "OK"};
    std::string failure;
private:
    ServiceControlResult record(const std::string& verb, const std::string& service);
    const Clock* clock_;
};

// The platform's own control (Windows: sc; Linux: systemctl).
std::unique_ptr<ServiceControl> default_service_control();

}  // namespace orva::platform
