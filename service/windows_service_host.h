// Host of the communication service as a system service "ORVA_HMI_Comm": run and stop
// (SvcDoRun/SvcStop), and the registration command line. On Linux the host runs in the
// foreground under a systemd unit "orva-hmi-comm.service" and SIGTERM is the stop request.
#pragma once
#include <string>
#include <vector>

#include "service/comm_daemon.h"

namespace orva::service {

inline constexpr const char* SERVICE_NAME = "ORVA_HMI_Comm";
inline constexpr const char* SERVICE_DISPLAY_NAME = "ORVA HMI Communication Service";
inline constexpr const char* SERVICE_DESCRIPTION = "Servicio de comunicaciones industriales para ORVA HMI Runtime.";
inline constexpr const char* SERVICE_UNIT_FILE = "orva-hmi-comm.service";
// Windows runs the service under its virtual account, never LocalSystem.
inline constexpr const char* SERVICE_ACCOUNT_WINDOWS = "NT SERVICE\\ORVA_HMI_Comm";

class OrvaCommService {
public:
    explicit OrvaCommService(StopEvent stop_event = nullptr);
    // Runs the service from the default deployment record until stopped; logs its start,
    // a failure ("Fallo crítico Windows Service" with the error) and its end. Answers the
    // exit code: the service's own (RESTART_EXIT_CODE after an update of the active
    // program), or 1 after a failure.
    int SvcDoRun();
    void SvcStop();
    const StopEvent& stop_event() const { return stop_event_; }
private:
    StopEvent stop_event_;
};

// The systemd unit text for the host executable, run as `user`. Raises ValueError for a
// user that is root or not a plain account name, or an executable path that needs quoting.
std::string service_unit_text(const std::string& executable, const std::string& user);

// "install|remove|start|stop" with "--unit-dir <folder>" (default /etc/systemd/system) and
// "--user <account>" (default "orva"). Answers the exit code; errors go to standard error.
int handle_command_line(const std::vector<std::string>& arguments);

}  // namespace orva::service
