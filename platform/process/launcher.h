// Starting a program detached from the caller, for a process that hands over to a new copy
// of itself and ends (the runtime's relaunch after an update). Linux: the program runs in a
// new session, reparented away from the caller, with default signal handling and its
// standard streams on /dev/null. Windows: a new process group without a console. Tests
// replace the Launcher with a recorder.
#pragma once
#include <string>
#include <vector>

namespace orva::platform {

struct LaunchCommand {
    std::string program;                 // absolute path of the executable
    std::vector<std::string> arguments;  // without the program itself
    std::string working_dir;             // empty: the caller's
};

class Launcher {
public:
    virtual ~Launcher() = default;
    // Starts the command detached and answers the new process id. Raises Error when it
    // cannot be started (missing or not executable program, bad working folder).
    virtual long long start_detached(const LaunchCommand& command) = 0;
};

// The platform's detached start.
class DetachedLauncher : public Launcher {
public:
    long long start_detached(const LaunchCommand& command) override;
};

// The process-wide detached launcher.
Launcher& default_launcher();

}  // namespace orva::platform
